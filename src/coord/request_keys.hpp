#pragma once
// Reading request keys: a text that is missing or not a string is "", a
// number counts only as a non-negative integer, a flag only as `true`.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

// The key's string, or "" (not an object, key missing, another type).
std::string get_str_field(const boost::json::value& v, std::string_view key);
std::string get_str_field(const boost::json::object& o, std::string_view key);

// A JSON number written as a non-negative integer that fits 64 bits.
std::optional<std::uint64_t> get_count(const boost::json::value* v);
std::optional<std::uint64_t> get_count_field(const boost::json::object& o, std::string_view key);

bool get_flag(const boost::json::object& o, std::string_view key);

// The key's list of texts in order, other items skipped; none: empty.
std::vector<std::string> get_str_items(const boost::json::object& o, std::string_view key);

// A copy of the request with its "op" replaced, every other key kept.
boost::json::object op_request(const boost::json::object& request, std::string_view op);

// "local" in any mix of ASCII case, nothing around it: this PC.
bool is_local_name(std::string_view text);

// A JSON array of the texts, in order.
boost::json::array string_array(const std::vector<std::string>& texts);

// {"ok": false, "error": text}.
boost::json::object refusal(std::string_view error);

// An object whose "ok" is a boolean as it is; another object with
// "ok": false added; any other value as {"ok": false}.
boost::json::value normalize_window_reply(boost::json::value answer);

// The reply counts as a success: an object whose "ok" is `true`.
bool reply_ok(const boost::json::value& reply);

}  // namespace corvella::coord
