#pragma once
// Events from the program to the windows' pages.
//
// Any thread may emit; the hub keeps one queue, so every window sees its
// events in the order they were sent, and hands them to the GTK thread in
// batches: all events that arrived while a window's previous batch was
// being evaluated go out together as one script. Nothing is dropped; an
// event reaches no page only when no page listens for it.

#include "commands/events.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::shell {

// Which emitted events a listener takes: every event of its name that
// reaches its window (`label` empty), or only those sent to all windows or
// to the window `label`.
struct ListenTarget {
  std::string label;
};

class EventHub final : public commands::EventSink {
 public:
  // Runs a function on the GTK thread, after everything posted before it.
  using Post = std::function<void(std::function<void()>)>;
  // Evaluates a script in the page of window `label` (GTK thread) and calls
  // `done` once it has run, failed, or the window is gone.
  using Evaluate =
      std::function<void(const std::string& label, std::string script, std::function<void()> done)>;

  EventHub(Post post, Evaluate evaluate);

  // A batch never grows past this many bytes of script, so one page turn
  // does not swallow an unbounded backlog.
  static constexpr std::size_t kMaxBatch = 4 << 20;

  // GTK thread only.
  void add_window(const std::string& label);
  void remove_window(const std::string& label);
  // The page of `label` went away (reload, navigation): its listeners go with it.
  void clear_listeners(const std::string& label);
  std::uint32_t listen(const std::string& label, std::string event, ListenTarget target, double handler);
  void unlisten(const std::string& label, std::string_view event, std::uint32_t id);
  bool listens(const std::string& label, std::string_view event) const;

  // Any thread.
  void emit(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;

 private:
  struct Pending {
    std::optional<std::string> to;  // one window, or all
    std::string event;
    std::string payload;
  };
  struct Listener {
    std::uint32_t id;
    std::string event;
    ListenTarget target;
    double handler;
  };
  struct Window {
    std::vector<Listener> listeners;
    std::deque<std::string> batches;  // scripts waiting, each at most kMaxBatch
    bool in_flight = false;
  };

  void enqueue(Pending p);
  void flush();  // GTK thread
  void append(Window& w, const Listener& l, const Pending& p);
  void send_next(const std::string& label);

  Post post_;
  Evaluate evaluate_;

  std::mutex mu_;  // guards queue_ and flush_posted_ only
  std::deque<Pending> queue_;
  bool flush_posted_ = false;

  // GTK-thread state.
  std::map<std::string, Window, std::less<>> windows_;
  std::uint32_t next_id_ = 1;
};

}  // namespace corvella::shell
