/*
 * Collects the program's closing steps and runs them once, sorted by stage, noting the name of
 * each.
 */
#include "shell/teardown.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvella::shell {

std::string_view stage_name(TeardownStage stage) {
  // In the enumeration's order.
  static constexpr std::string_view kNames[] = {"listeners", "sftp", "ssh",     "daemon_link",
                                                "events",    "pool", "holders", "restart"};
  // Stops the build when a stage is put in before restart without a name here.
  static_assert(std::size(kNames) == static_cast<std::size_t>(TeardownStage::restart) + 1);
  return kNames[static_cast<std::size_t>(stage)];
}

void Teardown::add(TeardownStage stage, std::string name, Step step) {
  if (ran_) return;
  steps_.push_back({stage, std::move(name), std::move(step)});
}

void Teardown::run() {
  // Set before the first step, so a step that calls run() or add() changes nothing.
  if (std::exchange(ran_, true)) return;
  std::vector<Entry> steps = std::move(steps_);
  steps_.clear();
  std::stable_sort(steps.begin(), steps.end(),
                   [](const Entry& a, const Entry& b) { return a.stage < b.stage; });
  for (Entry& e : steps) {
    // Noted before the step runs, so a step that throws is listed too.
    done_.push_back(std::string(stage_name(e.stage)) + "/" + e.name);
    Step step = std::move(e.step);
    step();
  }
}

}  // namespace corvella::shell
