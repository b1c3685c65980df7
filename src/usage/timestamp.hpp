#pragma once
// Message times as the agents' logs write them, to milliseconds since the
// Unix epoch.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvella::usage {

// Whole numbers up to this count as seconds, larger ones as milliseconds.
inline constexpr std::int64_t kLargestSecondsStamp = 100'000'000'000;

// A date-time text (RFC 3339, also with a space or "t" before the time, the
// zone as "UTC" in any case, and white space after).
std::optional<std::int64_t> usage_ts_from_text(std::string_view text);

// A whole number of seconds or milliseconds; none when the seconds do not
// fit 64-bit milliseconds.
std::optional<std::int64_t> usage_ts_from_int(std::int64_t n);

// A text or a signed 64-bit integer; anything else gives none.
std::optional<std::int64_t> parse_usage_ts(const boost::json::value& v);

}  // namespace corvella::usage
