#pragma once
// Token counts as the agents' JSON gives them (internal to the readers).

#include <boost/json/object.hpp>

#include <cstdint>
#include <string_view>

namespace corvella::usage {

// The member's value when it is a non-negative integer; 0 otherwise
// (missing, negative, fractional, text, null).
inline std::uint64_t count_member(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return 0;
  if (const auto* u = v->if_uint64()) return *u;
  if (const auto* i = v->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return 0;
}

}  // namespace corvella::usage
