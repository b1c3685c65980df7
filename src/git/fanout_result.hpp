#pragma once
// The raw result of one git or shell-line run, on this PC or a server.

#include <boost/json/value.hpp>

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>

namespace corvella::git {

struct FanoutResult {
  std::optional<std::int32_t> code;  // absent: timed out, or no exit code came back
  std::string out;
  std::string err;
  bool timed_out = false;
};

// {code, out, err, timedOut} in that order.
boost::json::value fanout_result_json(const FanoutResult& r);

// A limit in whole seconds: `secs` or the default, 0 made 1, capped at 3600.
std::chrono::seconds limit_secs(std::optional<std::uint64_t> secs, std::uint64_t fallback);

}  // namespace corvella::git
