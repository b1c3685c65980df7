#pragma once
// One compact JSON writer for every reply, record and event of the program.
// Its output matches the usual compact form other tools read: no blanks,
// object keys in insertion order, integers as written, floats in their
// shortest round-trip form with ".0" kept for whole numbers, and only the
// characters JSON requires escaped (non-ASCII text passes through as UTF-8).

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::json {

// Appends the compact text of `v` to `out`.
void write(std::string& out, const boost::json::value& v);

// The compact text of `v`.
std::string to_string(const boost::json::value& v);

// How a quoted string escapes beyond what JSON requires; TOML's basic
// strings share the JSON rules but also refuse a raw DEL.
struct Escaping {
  bool escape_delete = false;  // 0x7f as \u007f
  bool upper_hex = false;      // \u001F rather than \u001f
};

// Appends `s` as a quoted JSON string. A sequence that is not UTF-8 is
// written as U+FFFD, so the text is always one every reader takes.
void write_string(std::string& out, std::string_view s, Escaping how = {});

// Sets `key` to `bytes` as text and, when they are not UTF-8, `key`
// followed by "Bytes" to their base64: the text shows U+FFFD where the
// bytes were invalid, and a reader that acts on the name (opens, renames,
// downloads it) still has the exact bytes.
void put_text(boost::json::object& o, std::string_view key, std::string_view bytes);

// The exact bytes of what put_text wrote under `key` in `o`: the base64
// beside it where there is one, else the text; nothing when `key` holds no
// text or its bytes are not valid base64.
std::optional<std::string> text_bytes(const boost::json::object& o, std::string_view key);

// Appends a double the way the writer does; fails for NaN and infinities,
// which JSON cannot carry.
bool write_double(std::string& out, double d);

// Appends a 32-bit float in the shortest form that reads back as the same
// 32-bit value (1.2f as 1.2, not 1.2000000476837158); fails like write_double.
bool write_float(std::string& out, float f);

// How deep the program's readers let tables and arrays nest (the outermost
// counts as one): deeper than any record the program keeps, a workspace's
// layout tree included, and shallow enough that the recursive record
// readers and destructors stay far from the end of any thread's stack.
inline constexpr std::size_t kMaxNesting = 128;

// Why a parse stopped, and the byte offset in the text where it did.
struct ParseFailure {
  std::string message;
  std::size_t offset = 0;
};

// Parses one JSON document with nesting up to `max_depth` (the library's
// default of 32 is too shallow for real agent logs). A number with a
// fraction or an exponent becomes the double nearest to its text (the
// library's own conversion may miss by a unit in the last place). With
// `unique_keys`, an object that repeats a key fails with "duplicate field
// `{key}`"; without, the last of them wins.
std::expected<boost::json::value, ParseFailure> parse_at(std::string_view text, std::size_t max_depth,
                                                         bool unique_keys);

// The same parse, last key winning; the error text names what went wrong.
std::expected<boost::json::value, std::string> parse(std::string_view text,
                                                     std::size_t max_depth = kMaxNesting);

}  // namespace corvella::json
