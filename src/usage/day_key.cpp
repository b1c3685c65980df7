#include "usage/day_key.hpp"

#include <fmt/format.h>

#include <ctime>

namespace corvella::usage {

std::string usage_day(std::int64_t ts_ms) {
  // Round toward minus infinity so that instants before 1970 keep their day.
  std::int64_t secs = ts_ms / 1000;
  if (ts_ms % 1000 < 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  return fmt::format("{:04}-{:02}-{:02}", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
                     tm.tm_mday);
}

}  // namespace corvella::usage
