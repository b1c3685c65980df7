/*
 * Turns a caller's budget in seconds into a deadline and measures the waits of nested steps
 * against it.
 */
#include "coord/request_context.hpp"

#include <algorithm>

namespace corvella::coord {

std::optional<Clock::time_point> deadline_for_budget(std::optional<std::uint64_t> budget,
                                                     Clock::time_point now) {
  if (!budget) return std::nullopt;
  // Two seconds of the budget stay unused: 10 gives 8 and 4 gives 2. Budgets of 3 or less give 1,
  // which also keeps the unsigned subtraction from wrapping at 0 or 1.
  const std::uint64_t secs = *budget > 3 ? *budget - 2 : 1;
  // A budget of more than a century has no instant worth computing.
  if (secs > 100ull * 365 * 24 * 3600) return std::nullopt;
  return now + std::chrono::seconds(secs);
}

std::optional<Clock::duration> time_left(const RequestContext& ctx) {
  if (!ctx.deadline) return std::nullopt;
  // The clock is read once, so the comparison and the subtraction agree and the result is not
  // negative.
  const auto now = Clock::now();
  return *ctx.deadline > now ? *ctx.deadline - now : Clock::duration::zero();
}

Clock::duration clamp_to_deadline(const RequestContext& ctx, Clock::duration d) {
  const auto left = time_left(ctx);
  return left ? std::min(d, *left) : d;
}

bool deadline_exceeded(const RequestContext& ctx, Clock::duration d) {
  const auto left = time_left(ctx);
  return left && d > *left;
}

}  // namespace corvella::coord
