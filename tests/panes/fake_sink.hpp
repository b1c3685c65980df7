#pragma once
// A recording event sink: every event the panes send, in order, with a way
// to wait for one.

#include "commands/events.hpp"
#include "support/patience.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvella::panes::testing {

struct SentEvent {
  std::string label;
  std::string name;
  std::string payload;
};

class FakeSink : public commands::EventSink {
 public:
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;

  void emit(std::string_view event, commands::PageJson payload) override {
    emit_to("*", event, std::move(payload));
  }
  void emit_to(std::string_view label, std::string_view event, commands::PageJson payload) override {
    std::string payload_json = std::move(payload).take();
    std::function<void(const SentEvent&)> hook;
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
      hook = on_event;
      if (hook) hook(events_.back());
    }
    cv_.notify_all();
  }

  std::vector<SentEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Waits until `pred` holds over the events so far; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<SentEvent>&)>& pred,
                  std::chrono::milliseconds limit = corvella::testing::kPatience) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(events_); });
  }

  // Called under the sink's lock for each event, on the producer's thread.
  std::function<void(const SentEvent&)> on_event;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SentEvent> events_;
};

}  // namespace corvella::panes::testing
