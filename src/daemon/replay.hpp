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
// `lost`. `start`..`position` is what the ring holds. `stream_start` is set
// when the connection attached now is attaching again: it has been sent
// everything from there to `position`, so nothing is sent twice, and what
// it asks for before that point it will never get and is reported lost.
ReplayPlan plan_replay(std::optional<std::uint64_t> since, std::uint64_t start, std::uint64_t position,
                       std::optional<std::uint64_t> stream_start = std::nullopt);

}  // namespace corvella::daemon
