#pragma once
// Reading the one-JSON-object-per-line files that the agents write.

#include <boost/json/object.hpp>

#include <optional>
#include <string_view>

namespace corvella::agents {

// Calls `fn(line, index)` for every line of `text`: split at line feeds, a
// carriage return before a line feed removed, lines numbered from 0 (empty
// ones too); an empty remainder after the last line feed is no line. `fn`
// answers false to stop.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t index = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!fn(line, index++)) return;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// The line, trimmed of Unicode white space, as one JSON object; none when it
// is empty, does not parse as exactly one value, or is no object.
std::optional<boost::json::object> parse_object_line(std::string_view line);

// Small accessors for optional JSON members.
const boost::json::value* member(const boost::json::object& obj, std::string_view key);
std::optional<std::string_view> string_member(const boost::json::object& obj, std::string_view key);
const boost::json::object* object_member(const boost::json::object& obj, std::string_view key);
const boost::json::array* array_member(const boost::json::object& obj, std::string_view key);
bool is_true(const boost::json::value* v);

// A JSON integer written without fraction or exponent that is not negative.
std::optional<std::uint64_t> non_negative_integer(const boost::json::value* v);

// True when the text holds a C0 or C1 control character (U+0000 to U+001F,
// U+007F to U+009F).
bool has_control_char(std::string_view text);

}  // namespace corvella::agents
