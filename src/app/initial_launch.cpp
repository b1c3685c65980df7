/*
 * Holds one launch request in a process-wide slot behind a mutex, so that setting and taking it
 * can't overlap.
 */
#include "app/initial_launch.hpp"

#include <mutex>
#include <utility>

namespace corvella::app {

namespace {

struct Slot {
  std::mutex mu;
  std::optional<LaunchArgs> launch;
};

Slot& initial_launch() {
  static Slot slot;
  return slot;
}

}  // namespace

void set_initial_launch(std::optional<LaunchArgs> launch) {
  Slot& slot = initial_launch();
  std::lock_guard lock(slot.mu);
  slot.launch = std::move(launch);
}

std::optional<LaunchArgs> take_initial_launch() {
  Slot& slot = initial_launch();
  std::lock_guard lock(slot.mu);
  // std::exchange is needed to empty the slot: moving out of an optional would leave it engaged.
  return std::exchange(slot.launch, std::nullopt);
}

}  // namespace corvella::app
