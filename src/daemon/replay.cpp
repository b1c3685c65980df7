#include "daemon/replay.hpp"

#include <algorithm>

namespace corvella::daemon {

ReplayPlan plan_replay(std::optional<std::uint64_t> since, std::uint64_t start, std::uint64_t position,
                       std::optional<std::uint64_t> already_sent) {
  // Without a count the caller wants everything: whatever the ring has
  // already dropped is reported lost.
  const std::uint64_t wanted = since ? std::min(*since, position) : 0;
  ReplayPlan plan{wanted, false};
  if (wanted < start) {
    plan.from = start;
    plan.lost = true;
  }
  if (already_sent) plan.from = std::max(plan.from, std::min(*already_sent, position));
  return plan;
}

}  // namespace corvella::daemon
