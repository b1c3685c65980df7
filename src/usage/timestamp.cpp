#include "usage/timestamp.hpp"

#include "common/rfc3339.hpp"

#include <boost/json/value.hpp>

namespace corvella::usage {

std::optional<std::int64_t> usage_ts_from_text(std::string_view text) {
  const auto instant = common::parse_rfc3339(text, common::Rfc3339Form::relaxed);
  if (!instant) return std::nullopt;
  return instant->millis();
}

std::optional<std::int64_t> usage_ts_from_int(std::int64_t n) {
  if (n > kLargestSecondsStamp) return n;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(n, std::int64_t{1000}, &ms)) return std::nullopt;
  return ms;
}

std::optional<std::int64_t> parse_usage_ts(const boost::json::value& v) {
  if (const auto* s = v.if_string()) return usage_ts_from_text(*s);
  if (const auto* i = v.if_int64()) return usage_ts_from_int(*i);
  // Boost keeps non-negative integers that fit int64 as int64 only when
  // parsed; built values may hold them as uint64.
  if (const auto* u = v.if_uint64(); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
    return usage_ts_from_int(static_cast<std::int64_t>(*u));
  return std::nullopt;
}

}  // namespace corvella::usage
