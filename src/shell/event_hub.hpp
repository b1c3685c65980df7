#pragma once
// Events from the program to the windows' pages.
//
// Any thread may emit; the hub keeps one queue, so every window sees its
// events in the order they were sent, and hands them to the GTK thread in
// batches: a window has at most kMaxInFlight scripts being evaluated, and
// all events that arrive while it has that many go out together as one
// script (or a few, each at most kMaxBatch bytes and kMaxCode bytes of
// code, bar the event that passes them). Nothing is dropped; an event
// reaches no page only when no page listens for it.
//
// Pane output (emit_bytes_to) keeps its raw bytes to the end: a batch is
// code plus one block of the bytes of its pane output, which the code reads
// as views of an ArrayBuffer, so the page's listeners get bytes and decode
// nothing. The shell hands the block to the page's process as it is where
// it can (see page_bytes_extension.cpp), else as base64 inside the script.

#include "commands/events.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvella::shell {

// Which emitted events a listener takes: every event of its name that
// reaches its window (`label` empty), or only those sent to all windows or
// to the window `label`.
struct ListenTarget {
  std::string label;
};

// Events for one page: `code` is top-level script that delivers them,
// reading pane output from the ArrayBuffer in `window.__corvellaBytes`,
// which must hold `bytes` when it runs.
struct EventBatch {
  std::string code;
  std::string bytes;
};

class EventHub final : public commands::EventSink {
 public:
  // Runs a function on the GTK thread, after everything posted before it.
  using Post = std::function<void(std::function<void()>)>;
  // Runs a batch in the page of window `label` (GTK thread) and calls
  // `done` once it has run, failed, or the window is gone.
  using Evaluate =
      std::function<void(const std::string& label, EventBatch batch, std::function<void()> done)>;

  // A batch as one script on its own: the bytes ride in it as base64.
  static std::string script_of(const EventBatch& batch);

  EventHub(Post post, Evaluate evaluate);

  // A batch never grows past this many bytes of code and pane output, so
  // one page turn does not swallow an unbounded backlog.
  static constexpr std::size_t kMaxBatch = 4 << 20;
  // Nor past this many bytes of code: the page reads a script whole before
  // it runs any of it, and 2 MB of queued events held it for a twentieth of
  // a second. Pane output rides beside the code and is not read so.
  static constexpr std::size_t kMaxCode = 256 << 10;
  // Batches of one window on their way or being run at once. More than
  // one keeps the page busy while the next batch is carried over; the page
  // runs them in the order they were sent.
  static constexpr int kMaxInFlight = 3;

  // GTK thread only.
  void add_window(const std::string& label);
  void remove_window(const std::string& label);
  // The page of `label` went away (reload, navigation): its listeners go with it.
  void clear_listeners(const std::string& label);
  std::uint32_t listen(const std::string& label, std::string event, ListenTarget target, double handler);
  void unlisten(const std::string& label, std::string_view event, std::uint32_t id);
  bool listens(const std::string& label, std::string_view event) const;

  // Any thread.
  void emit(std::string_view event, commands::PageJson payload) override;
  void emit_to(std::string_view label, std::string_view event, commands::PageJson payload) override;
  void emit_bytes_to(std::string_view label, std::string_view event, std::string_view session_id,
                     std::string_view bytes) override;
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;

  // Any thread, once the windows are gone: later events are dropped, since
  // no page is left to hear them and the GTK thread runs no flush again.
  void close();

 private:
  struct Pending {
    std::optional<std::string> to;  // one window, or all
    std::string event;
    std::string payload;  // a PageJson text; for bytes, the session id
    std::optional<std::string> bytes;
  };
  struct Listener {
    std::uint32_t id;
    std::string event;
    ListenTarget target;
    double handler;
  };
  // One event for one window: its payload (shared by every window it goes
  // to) and the listeners that hear it there.
  // Pane output keeps its raw bytes (`bytes` set, `payload` the session id).
  struct Delivery {
    std::shared_ptr<const std::string> event;
    std::shared_ptr<const std::string> payload;
    std::shared_ptr<const std::string> bytes;
    std::vector<std::pair<double, std::uint32_t>> hearing;  // handler, listener id
  };
  struct Window {
    std::vector<Listener> listeners;
    std::deque<Delivery> waiting;
    int in_flight = 0;
  };

  void enqueue(Pending p);
  void flush();  // GTK thread
  // Sends scripts of the waiting deliveries while fewer than kMaxInFlight are out.
  void send_next(const std::string& label);
  static EventBatch batch_of(std::deque<Delivery>& waiting);

  Post post_;
  Evaluate evaluate_;

  std::mutex mu_;  // guards queue_, flush_posted_ and closed_ only
  std::deque<Pending> queue_;
  bool flush_posted_ = false;
  bool closed_ = false;

  // GTK-thread state.
  std::map<std::string, Window, std::less<>> windows_;
  std::uint32_t next_id_ = 1;
};

}  // namespace corvella::shell
