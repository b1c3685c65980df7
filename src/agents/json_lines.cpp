/*
 * Turns one line of text into a JSON object and reads its members without throwing on a missing
 * key or a wrong type, which give none or null instead. The views and pointers handed out refer
 * into the object, so it must outlive them.
 */
#include "agents/json_lines.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"

namespace corvella::agents {

std::optional<boost::json::object> parse_object_line(std::string_view line) {
  line = common::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

const boost::json::value* member(const boost::json::object& obj, std::string_view key) {
  return obj.if_contains(key);
}

std::optional<std::string_view> string_member(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

const boost::json::object* object_member(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v ? v->if_object() : nullptr;
}

const boost::json::array* array_member(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v ? v->if_array() : nullptr;
}

bool is_true(const boost::json::value* v) {
  return v && v->is_bool() && v->get_bool();
}

std::optional<std::uint64_t> non_negative_integer(const boost::json::value* v) {
  if (!v) return std::nullopt;
  // Boost.JSON parses 5 as a signed integer and uses the unsigned kind only past the signed range,
  // so both are accepted; -1 and 1.0 give none.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

bool has_control_char(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Testing code points rather than bytes matters: "É" is stored as C3 89, and its second byte
    // alone would look like a C1 control.
    const char32_t c = common::next_code_point(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace corvella::agents
