#pragma once
// Where an attach starts replaying a session's output.

#include <cstdint>
#include <optional>

namespace corvella::daemon {

struct ReplayPlan {
  std::uint64_t from;  // first position sent again
  bool lost;           // bytes between the caller's `since` and `from` are gone
};

// `since` is what the caller already holds (clamped to `position`); none
// asks for everything from the shell's start, so a wrapped ring reports
// `lost`. `start`..`position` is what the ring
// holds. `already_sent` is set when the same connection re-attaches: what
// was queued to it before is not sent twice.
ReplayPlan plan_replay(std::optional<std::uint64_t> since, std::uint64_t start, std::uint64_t position,
                       std::optional<std::uint64_t> already_sent = std::nullopt);

}  // namespace corvella::daemon
