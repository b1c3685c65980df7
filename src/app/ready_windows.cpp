/*
 * Keeps a process-wide set of window labels behind a mutex, added to by ui_ready and queried by
 * is_window_ready.
 */
#include "app/ready_windows.hpp"

#include <mutex>
#include <set>
#include <string>

namespace corvella::app {

namespace {

struct ReadyWindows {
  std::mutex mu;
  // The transparent std::less<> lets contains look up a string_view without building a string.
  std::set<std::string, std::less<>> labels;
};

ReadyWindows& ready_windows() {
  static ReadyWindows set;
  return set;
}

}  // namespace

void ui_ready(std::string_view label) {
  ReadyWindows& ready = ready_windows();
  std::lock_guard lock(ready.mu);
  ready.labels.emplace(label);
}

bool is_window_ready(std::string_view label) {
  ReadyWindows& ready = ready_windows();
  std::lock_guard lock(ready.mu);
  return ready.labels.contains(label);
}

}  // namespace corvella::app
