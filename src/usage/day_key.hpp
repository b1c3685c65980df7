#pragma once
// Calendar days of message times in the PC's local time zone.

#include <cstdint>
#include <string>

namespace corvella::usage {

// "%Y-%m-%d" of the instant in local time (the zone's offset at that
// instant, daylight saving included); "" when the date cannot be had.
std::string usage_day(std::int64_t ts_ms);

}  // namespace corvella::usage
