/*
 * Collects events in memory for tests: both ways of emitting end in one list behind one mutex, and
 * readers get a copy, so events may arrive from other threads meanwhile.
 */
#pragma once
// An event sink that keeps every event as "name payload", in order.

#include "commands/events.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace corvella::peer::testing {

class RecordingEvents final : public commands::EventSink {
 public:
  void emit(std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    std::lock_guard lock(mu_);
    seen_.push_back(std::string(event) + " " + payload);
  }
  // The receiver is dropped, so an entry does not tell whom it was meant for.
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload_page) override {
    emit(event, std::move(payload_page));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

}  // namespace corvella::peer::testing
