#pragma once
// RFC 3339 date-times ("2025-01-02T03:04:05.123+09:00") to instants.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvella::common {

struct Instant {
  std::int64_t seconds = 0;  // since the Unix epoch, UTC
  std::uint32_t nanos = 0;   // 0..1,999,999,999 (a leap second keeps its extra second here)
  std::int64_t millis() const { return seconds * 1000 + nanos / 1000000; }
};

enum class Rfc3339Form : std::uint8_t {
  // "T", "t" or a space between date and time; "Z", "z" or +hh:mm; nothing after.
  strict,
  // Also: spaces before the zone, the zone as "UTC" in any case or +hhmm,
  // and white space after the whole.
  relaxed,
};

std::optional<Instant> parse_rfc3339(std::string_view text, Rfc3339Form form = Rfc3339Form::strict);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace corvella::common
