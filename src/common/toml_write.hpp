#pragma once
// The TOML writer for files whose layout is ours to fix (the store file):
// plain keys, tables and arrays of tables are laid out by the caller in the
// order it wants; this writer spells keys, values and headers. Every table
// header is preceded by an empty line; an array of two or more values is
// written one element per line, indented by four spaces, each ending with
// a comma; shorter arrays stay on one line.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella::toml_write {

class Writer {
 public:
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }
  std::size_t size() const { return out_.size(); }
  // Text an earlier writer wrote for the same layout, copied as it is.
  void verbatim(std::string_view text) { out_.append(text); }

  void string(std::string_view key, std::string_view value);
  // Nothing when absent: TOML has no null.
  void opt_string(std::string_view key, const std::optional<std::string>& value) {
    if (value) string(key, *value);
  }
  void boolean(std::string_view key, bool value);
  void integer(std::string_view key, std::int64_t value);
  // Fails above the signed 64-bit range with "out-of-range value for u64 type".
  std::expected<void, std::string> unsigned_integer(std::string_view key, std::uint64_t value);
  // Always with a fraction or an exponent (1.0, not 1); nan and inf as TOML spells them.
  void floating(std::string_view key, double value);
  void strings(std::string_view key, std::span<const std::string> values);
  void empty_array(std::string_view key);

  // "[path]" / "[[path]]"; `path` is already dotted (see `dotted`).
  void table(std::string_view path);
  void array_table(std::string_view path);

  // A JSON value under `key` of the table being written: objects become the
  // sub-table section `path.key` after the table's plain values (their keys
  // sorted), non-empty arrays of objects become "[[path.key]]" sections,
  // everything else stays a plain value. Any text is a key, the empty one
  // included (written `""`). Fails for a null and for an integer above the
  // signed 64-bit range.
  std::expected<void, std::string> json(std::string_view path, std::string_view key,
                                        const boost::json::value& value);

 private:
  std::expected<void, std::string> json_table_body(std::string_view path, const boost::json::object& obj);
  std::string out_;
};

// `key` as TOML writes it: bare when it is made of letters, digits, "-" and
// "_", else as a quoted string.
void append_key(std::string& out, std::string_view key);

// `parent` extended by `key` as a dotted header path.
std::string dotted(std::string_view parent, std::string_view key);

// A TOML basic string with the escapes TOML requires.
void append_string(std::string& out, std::string_view s);

// A float as TOML writes it.
void append_float(std::string& out, double d);

}  // namespace corvella::toml_write
