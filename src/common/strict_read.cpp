/*
 * Turns single nodes of a parsed document into typed C++ values, or into an error saying what was
 * found, what was wanted and where. Scalar readers check the node's type before they take its
 * value; the list and map readers run one of them on each entry and stop at the first failure. An
 * error starts at the failing node with an empty path, and each enclosing reader puts its own key
 * or index in front as the error travels outward.
 */
#include "common/strict_read.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace corvella::strict {

std::string ReadError::text() const {
  std::string out = message;
  if (!path.empty()) fmt::format_to(std::back_inserter(out), " for key `{}`", path);
  if (position.line) fmt::format_to(std::back_inserter(out), " at line {}, column {}", position.line, position.column);
  return out;
}

// Runs from the innermost key outward, so the new key goes in front. A path that starts with an
// index is joined without a dot: "name" becomes "[0].name" through in_index(0), then
// "projects[0].name" here.
ReadError ReadError::in_key(std::string_view key) && {
  if (path.empty())
    path = std::string(key);
  else if (path.front() == '[')
    path = fmt::format("{}{}", key, path);
  else
    path = fmt::format("{}.{}", key, path);
  // Inside a && method *this is still an lvalue; without the move both strings would be copied.
  return std::move(*this);
}

ReadError ReadError::in_index(std::size_t index) && {
  if (path.empty() || path.front() == '[')
    path = fmt::format("[{}]{}", index, path);
  else
    path = fmt::format("[{}].{}", index, path);
  return std::move(*this);
}

ReadError error_at(const Node& node, std::string message) { return {std::move(message), {}, node.position()}; }

ReadError invalid_type(const Node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid type: {}, expected {}", node.describe(), expected));
}

ReadError invalid_value(const Node& node, std::string_view expected) {
  return error_at(node, fmt::format("invalid value: {}, expected {}", node.describe(), expected));
}

// An absent key has no position of its own, so the error points at the table that lacks it.
ReadError missing_field(const Node& table, std::string_view key) {
  return error_at(table, fmt::format("missing field `{}`", key));
}

ReadError duplicate_field(const Node& value, std::string_view key) {
  return error_at(value, fmt::format("duplicate field `{}`", key));
}

namespace {

template <typename U>
Read<U> read_unsigned(const Node& n, std::string_view name) {
  if (n.type() != Type::integer) return std::unexpected(invalid_type(n, name));
  // The sign is tested first because uint64() holds the value only when it is not negative. For
  // u16, 65535 passes and 65536 is refused; for u64 only the sign can fail.
  if (n.negative() || n.uint64() > std::numeric_limits<U>::max())
    return std::unexpected(invalid_value(n, name));
  return static_cast<U>(n.uint64());
}

}  // namespace

Read<bool> read_bool(const Node& n) {
  if (n.type() != Type::boolean) return std::unexpected(invalid_type(n, "a boolean"));
  return n.boolean();
}

Read<std::uint16_t> read_u16(const Node& n) { return read_unsigned<std::uint16_t>(n, "u16"); }
Read<std::uint32_t> read_u32(const Node& n) { return read_unsigned<std::uint32_t>(n, "u32"); }
Read<std::uint64_t> read_u64(const Node& n) { return read_unsigned<std::uint64_t>(n, "u64"); }

Read<float> read_f32(const Node& n) {
  if (n.type() != Type::integer && n.type() != Type::floating) return std::unexpected(invalid_type(n, "f32"));
  const double d = n.number();
  // Lost precision is accepted, and an infinity or nan already in the node passes too.
  const auto f = static_cast<float>(d);
  // A finite number beyond the 32-bit range would turn into an infinity,
  // which nothing can write back.
  if (std::isfinite(d) && !std::isfinite(f)) return std::unexpected(invalid_value(n, "f32"));
  return f;
}

Read<double> read_f64(const Node& n) {
  if (n.type() != Type::integer && n.type() != Type::floating) return std::unexpected(invalid_type(n, "f64"));
  return n.number();
}

Read<std::string> read_string(const Node& n) {
  if (n.type() != Type::string) return std::unexpected(invalid_type(n, "a string"));
  return std::string(n.string());
}

Read<std::optional<std::string>> read_opt_string(const Node& n) {
  // Null is a successful read of an empty optional, while an empty string stays a present value.
  if (n.type() == Type::null) return std::optional<std::string>();
  if (n.type() != Type::string) return std::unexpected(invalid_type(n, "a string"));
  return std::optional<std::string>(std::string(n.string()));
}

Read<std::vector<std::string>> read_string_list(const Node& n) {
  return read_list<std::string>(n, [](const Node& e) { return read_string(e); });
}

namespace {

template <typename V, typename F>
Read<std::map<std::string, V>> read_map(const Node& n, F&& value) {
  if (n.type() != Type::table) return std::unexpected(invalid_type(n, "a map"));
  std::map<std::string, V> out;
  for (const auto& m : n.members()) {
    auto v = value(m.value);
    if (!v) return std::unexpected(std::move(v.error()).in_key(m.key));
    // A repeated key keeps its last value here, whereas read_fields fails on one.
    out.insert_or_assign(std::string(m.key), std::move(*v));
  }
  return out;
}

}  // namespace

Read<std::map<std::string, std::string>> read_string_map(const Node& n) {
  return read_map<std::string>(n, [](const Node& e) { return read_string(e); });
}

Read<std::map<std::string, std::uint64_t>> read_u64_map(const Node& n) {
  return read_map<std::uint64_t>(n, [](const Node& e) { return read_u64(e); });
}

std::string member_path(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string element_path(std::string_view path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

// Answers the first match. Where read_fields uses the index, it is a bit position in Seen, so such
// a list can hold at most 128 keys.
std::optional<std::size_t> match_key(std::span<const std::string_view> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return std::nullopt;
}

}  // namespace corvella::strict
