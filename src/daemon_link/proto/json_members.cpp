/*
 * Builds a flat JSON object by appending to a caller's string, and reads one back from a parsed
 * document as typed values or an error text. A writer calls `open` once, then the member functions
 * in the order the members should have, then `close`; nothing here remembers how far the object
 * has got, so that order is the caller's duty. Reading starts with `parse_tagged`, and the typed
 * readers then look up members in the object it holds. Required readers fail on an absent member,
 * while optional ones treat absent and null alike as no value.
 */
#include "daemon_link/proto/json_members.hpp"

#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/base64.hpp"
#include "common/unicode.hpp"

#include <fmt/format.h>

#include <limits>

namespace corvella::daemon_link::members {

namespace bj = boost::json;

// Leaves the object unclosed with one member in it, such as {"op":"ack". That is why every later
// member can begin with a comma without asking whether it is the first.
void open(std::string& out, std::string_view tag_key, std::string_view tag) {
  out.push_back('{');
  json::write_string(out, tag_key);
  out.push_back(':');
  json::write_string(out, tag);
}

void string(std::string& out, std::string_view value) {
  // Valid text is written straight from the caller's bytes; only the other kind pays for a
  // repaired copy.
  if (common::is_valid_utf8(value))
    json::write_string(out, value);
  else
    json::write_string(out, common::decode_utf8_lossy(value));
}

namespace {
// Keys do not get the UTF-8 check that `string` gives to values, so callers must pass keys that
// are valid already.
void key(std::string& out, std::string_view k) {
  out.push_back(',');
  json::write_string(out, k);
  out.push_back(':');
}
}  // namespace

void text(std::string& out, std::string_view k, std::string_view value) {
  key(out, k);
  string(out, value);
}

void opt_text(std::string& out, std::string_view k, const std::optional<std::string>& value) {
  key(out, k);
  if (value)
    string(out, *value);
  else
    out.append("null");
}

void opt_exact_text(std::string& out, std::string_view k, const std::optional<std::string>& value) {
  opt_text(out, k, value);
  // The twin follows only a text that had to be repaired. For the three bytes '/', 'a', 0x80 the
  // text member carries U+FFFD in place of the last byte, and the twin carries "L2GA".
  if (!value || common::is_valid_utf8(*value)) return;
  key(out, std::string(k) + "Bytes");
  out.push_back('"');
  // Base64 has no character that JSON must escape, so the value can go between plain quotes.
  base64::encode_append(out, *value);
  out.push_back('"');
}

void number(std::string& out, std::string_view k, std::uint64_t value) {
  key(out, k);
  out.append(std::to_string(value));
}

void opt_number(std::string& out, std::string_view k, std::optional<std::uint64_t> value) {
  key(out, k);
  out.append(value ? std::to_string(*value) : std::string("null"));
}

void boolean(std::string& out, std::string_view k, bool value) {
  key(out, k);
  out.append(value ? "true" : "false");
}

void close(std::string& out) {
  out.push_back('}');
}

namespace {

std::string missing(std::string_view k) {
  return fmt::format("missing field `{}`", k);
}
std::string wrong(std::string_view k, std::string_view expected) {
  return fmt::format("invalid type for `{}`, expected {}", k, expected);
}

}  // namespace

Got<Tagged> parse_tagged(std::string_view text, std::string_view tag_key) {
  // Messages are flat; a small depth limit keeps a hostile nesting cheap.
  auto v = strict::parse_json_unique_keys(text, 16);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(std::string("message is not an object"));
  // The parameter `text` hides the function of that name here, hence the qualified call.
  auto tag = members::text(v->get_object(), tag_key);
  if (!tag) return std::unexpected(tag.error());
  // The tag is a copy, so moving the document does not disturb it. The result owns the document,
  // and a reference from object() is good only as long as the result lives.
  return Tagged{std::move(*v), std::move(*tag)};
}

Got<std::string> text(const bj::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end()) return std::unexpected(missing(k));
  if (!it->value().is_string()) return std::unexpected(wrong(k, "a string"));
  return std::string(it->value().get_string());
}

Got<std::optional<std::string>> opt_text(const bj::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end() || it->value().is_null()) return std::optional<std::string>();
  if (!it->value().is_string()) return std::unexpected(wrong(k, "a string or null"));
  return std::optional<std::string>(std::string(it->value().get_string()));
}

Got<std::optional<std::string>> opt_exact_text(const bj::object& o, std::string_view k) {
  auto text = opt_text(o, k);
  // Stops on a failed read and on a text without a value, so a twin that comes without its text is
  // ignored.
  if (!text || !*text) return text;
  const std::string twin = std::string(k) + "Bytes";
  auto it = o.find(twin);
  if (it == o.end() || it->value().is_null()) return text;
  if (!it->value().is_string()) return std::unexpected(wrong(twin, "a base64 string or null"));
  auto bytes = base64::decode(it->value().get_string());
  // A twin that is present but does not decode fails the read. Falling back to the text would pass
  // off replacement characters as the exact bytes.
  if (!bytes) return std::unexpected(wrong(twin, "a base64 string or null"));
  return std::optional<std::string>(std::move(*bytes));
}

// Boost.JSON's parser stores an integer as int64 when it fits and as uint64 only above that, so
// both kinds must be accepted: 5 arrives as the first, 9223372036854775808 as the second. A number
// stored as a double is refused, even one with a whole value such as 5.0.
Got<std::uint64_t> as_u64(const bj::value& v, std::string_view k) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::unexpected(wrong(k, "an unsigned integer"));
}

Got<std::uint64_t> u64(const bj::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end()) return std::unexpected(missing(k));
  return as_u64(it->value(), k);
}

Got<std::uint32_t> u32(const bj::object& o, std::string_view k) {
  auto n = u64(o, k);
  if (!n) return std::unexpected(n.error());
  // Must come before the cast, which would turn 4294967296 into 0 and let it pass as a good value.
  if (*n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(wrong(k, "a u32"));
  return static_cast<std::uint32_t>(*n);
}

Got<std::optional<std::uint64_t>> opt_u64(const bj::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end() || it->value().is_null()) return std::optional<std::uint64_t>();
  auto n = as_u64(it->value(), k);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint64_t>(*n);
}

Got<std::optional<std::uint32_t>> opt_u32(const bj::object& o, std::string_view k) {
  auto n = opt_u64(o, k);
  if (!n) return std::unexpected(n.error());
  // `n` is an optional inside an expected: the first star opens the successful read, the second
  // the number, which is there only if the member was neither absent nor null.
  if (*n && **n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(wrong(k, "a u32"));
  return *n ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(**n)) : std::nullopt;
}

Got<bool> boolean(const bj::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end()) return std::unexpected(missing(k));
  if (!it->value().is_bool()) return std::unexpected(wrong(k, "a boolean"));
  return it->value().get_bool();
}

}  // namespace corvella::daemon_link::members
