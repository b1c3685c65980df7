/*
 * Turns a run's result into its JSON answer, with a null code when none came back, and bounds time
 * limits: 0 becomes 1 second, 9000 becomes 3600.
 */
#include "git/fanout_result.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace corvella::git {

boost::json::value fanout_result_json(const FanoutResult& r) {
  boost::json::object o;
  if (r.code)
    o["code"] = *r.code;
  else
    o["code"] = nullptr;
  o["out"] = r.out;
  o["err"] = r.err;
  o["timedOut"] = r.timed_out;
  return o;
}

std::chrono::seconds limit_secs(std::optional<std::uint64_t> secs, std::uint64_t fallback) {
  const std::uint64_t s = secs.value_or(fallback);
  return std::chrono::seconds(std::clamp<std::uint64_t>(s, 1, 3600));
}

}  // namespace corvella::git
