#include "daemon/replay.hpp"

#include <algorithm>

namespace corvella::daemon {

ReplayPlan plan_replay(std::optional<std::uint64_t> since, std::uint64_t start, std::uint64_t position,
                       std::optional<std::uint64_t> stream_start) {
  // Without a count the caller wants everything: whatever the ring has
  // already dropped is reported lost.
  const std::uint64_t wanted = since ? std::min(*since, position) : 0;
  // The same connection already has (or has in flight) everything from its
  // stream's start on; sending any of it again would show it twice.
  if (stream_start) return ReplayPlan{position, wanted < *stream_start};
  if (wanted < start) return ReplayPlan{start, true};
  return ReplayPlan{wanted, false};
}

}  // namespace corvella::daemon
