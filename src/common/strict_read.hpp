#pragma once
// The strict record readers shared by every stored or transmitted record:
// one view over a parsed TOML or JSON value, the error texts ("invalid
// type: ..., expected ...", "duplicate field `k`", "missing field `k`"),
// a walker that feeds a table's known keys to a record reader in document
// order, and readers for the value types records are made of.
//
// A view never owns what it looks at: the parsed document must outlive it.

#include <boost/json/value.hpp>

#include <bitset>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::strict {

enum class Type : std::uint8_t { null, boolean, integer, floating, string, array, table, datetime };

struct Position {
  std::uint32_t line = 0;  // 0: not known (JSON values)
  std::uint32_t column = 0;
};

class Node;

struct Member;

// A read-only view of one value of a parsed TOML document or JSON value.
class Node {
 public:
  Node() = default;
  static Node of_json(const boost::json::value& v) { return Node(Source::json, &v); }
  // `node` is a `const toml::node*`; see strict_toml.hpp.
  static Node of_toml(const void* node) { return Node(Source::toml, node); }
  // `node` is a `const TreeValue*`; see toml_tree.hpp.
  static Node of_tree(const void* node) { return Node(Source::tree, node); }

  Type type() const;
  bool boolean() const;
  // For integers: whether the value is below zero, the value itself when it
  // is, and the value when it is not.
  bool negative() const;
  std::int64_t int64() const;
  std::uint64_t uint64() const;
  // A float, or an integer taken as the nearest double.
  double number() const;
  std::string_view string() const;
  std::size_t size() const;  // elements of an array
  Node at(std::size_t i) const;
  // Members of a table or object in document order.
  std::vector<Member> members() const;
  Position position() const;
  // What the value is, for error texts: "integer `-1`", "string \"x\"", "map".
  std::string describe() const;
  // The value as JSON (a TOML date or time becomes its text).
  boost::json::value to_json() const;

 private:
  enum class Source : std::uint8_t { none, json, toml, tree };
  Node(Source s, const void* p) : src_(s), p_(p) {}
  Source src_ = Source::none;
  const void* p_ = nullptr;
};

struct Member {
  std::string_view key;
  Node value;
};

// A reading failure: the message, the key path it happened under (built
// from the inside out while the error travels up) and where in the text.
struct ReadError {
  std::string message;
  std::string path;
  Position position;

  // "{message}", then " for key `{path}`" and " at line L, column C" when known.
  std::string text() const;
  ReadError in_key(std::string_view key) &&;
  ReadError in_index(std::size_t index) &&;
};

template <typename T>
using Read = std::expected<T, ReadError>;

ReadError error_at(const Node& node, std::string message);
ReadError invalid_type(const Node& node, std::string_view expected);
ReadError invalid_value(const Node& node, std::string_view expected);
ReadError missing_field(const Node& table, std::string_view key);
ReadError duplicate_field(const Node& value, std::string_view key);

Read<bool> read_bool(const Node& n);
Read<std::uint16_t> read_u16(const Node& n);
Read<std::uint32_t> read_u32(const Node& n);
Read<std::uint64_t> read_u64(const Node& n);
Read<float> read_f32(const Node& n);
Read<double> read_f64(const Node& n);
Read<std::string> read_string(const Node& n);
// Null (JSON only) is absent.
Read<std::optional<std::string>> read_opt_string(const Node& n);
Read<std::vector<std::string>> read_string_list(const Node& n);
Read<std::map<std::string, std::string>> read_string_map(const Node& n);
Read<std::map<std::string, std::uint64_t>> read_u64_map(const Node& n);

// Stores a read value into a record's member, or passes the error on.
template <typename T>
Read<void> assign(T& slot, Read<T> v) {
  if (!v) return std::unexpected(std::move(v.error()));
  slot = std::move(*v);
  return {};
}

// Reads an array with `elem(node) -> Read<T>`; an element's error names its index.
template <typename T, typename F>
Read<std::vector<T>> read_list(const Node& n, F&& elem) {
  if (n.type() != Type::array) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto v = elem(n.at(i));
    if (!v) return std::unexpected(std::move(v.error()).in_index(i));
    out.push_back(std::move(*v));
  }
  return out;
}

using Seen = std::bitset<128>;

// Walks the members of a table or object that stands for a record named
// `expected` ("struct Server"). Keys are matched byte for byte by `match`
// (-> optional index); unknown keys are skipped with their value; a known
// key seen twice fails with "duplicate field `k`"; each known value goes to
// `field(index, node) -> Read<void>`, whose error is placed under the key.
// Answers which indexes were seen.
template <typename Match, typename Field>
Read<Seen> read_fields(const Node& n, std::string_view expected, Match&& match, Field&& field) {
  if (n.type() != Type::table) return std::unexpected(invalid_type(n, expected));
  Seen seen;
  for (const auto& m : n.members()) {
    const std::optional<std::size_t> idx = match(m.key);
    if (!idx) continue;
    if (seen.test(*idx)) return std::unexpected(duplicate_field(m.value, m.key));
    seen.set(*idx);
    auto r = field(*idx, m.value);
    if (!r) return std::unexpected(std::move(r.error()).in_key(m.key));
  }
  return seen;
}

// Key paths as the error texts write them: "a.b" for the member b of the
// path "a", "a[0]" for its first element, "b" and "[0]" at the top.
std::string member_path(std::string_view path, std::string_view key);
std::string element_path(std::string_view path, std::size_t index);

// The index of `key` in `keys`, compared byte for byte.
std::optional<std::size_t> match_key(std::span<const std::string_view> keys, std::string_view key);

}  // namespace corvella::strict
