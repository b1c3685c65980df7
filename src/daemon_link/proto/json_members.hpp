#pragma once
// Writing and reading the members of one daemon message, shared by the
// request and event codecs.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::daemon_link::members {

// Writing: each call appends `,"key":value` (the object's opening member is
// written by `open`). Texts go out as valid UTF-8 whatever bytes they hold
// (folder names are the system's bytes), with U+FFFD for what is not: one
// odd text must not make a strict reader drop the whole message.
void open(std::string& out, std::string_view tag_key, std::string_view tag);
// A quoted text value on its own.
void string(std::string& out, std::string_view value);
void text(std::string& out, std::string_view key, std::string_view value);
void opt_text(std::string& out, std::string_view key, const std::optional<std::string>& value);
// A folder or name whose bytes matter: the text as opt_text writes it and,
// when it is not UTF-8, its exact bytes (base64) under key + "Bytes". A
// reader that knows no twin still reads the text.
void opt_exact_text(std::string& out, std::string_view key, const std::optional<std::string>& value);
void number(std::string& out, std::string_view key, std::uint64_t value);
void opt_number(std::string& out, std::string_view key, std::optional<std::uint64_t> value);
void boolean(std::string& out, std::string_view key, bool value);
void close(std::string& out);

// Reading.
template <typename T>
using Got = std::expected<T, std::string>;

// One message: a JSON object (whitespace around it allowed, repeated
// members refused) and the text of its tag member.
struct Tagged {
  boost::json::value doc;
  std::string tag;
  const boost::json::object& object() const { return doc.get_object(); }
};
Got<Tagged> parse_tagged(std::string_view text, std::string_view tag_key);

Got<std::string> text(const boost::json::object& o, std::string_view key);
Got<std::optional<std::string>> opt_text(const boost::json::object& o, std::string_view key);
// The exact bytes of what opt_exact_text wrote: the twin's when it is there, else the text.
Got<std::optional<std::string>> opt_exact_text(const boost::json::object& o, std::string_view key);
Got<std::uint64_t> u64(const boost::json::object& o, std::string_view key);
Got<std::uint32_t> u32(const boost::json::object& o, std::string_view key);
Got<std::optional<std::uint64_t>> opt_u64(const boost::json::object& o, std::string_view key);
Got<std::optional<std::uint32_t>> opt_u32(const boost::json::object& o, std::string_view key);
Got<bool> boolean(const boost::json::object& o, std::string_view key);

// A number as an unsigned 64-bit value: integers only, never negative.
Got<std::uint64_t> as_u64(const boost::json::value& v, std::string_view key);

}  // namespace corvella::daemon_link::members

namespace corvella::daemon_link::members {

// The first failure among already-read members, in argument order.
template <typename... R>
std::optional<std::string> first_error(const R&... reads) {
  std::optional<std::string> err;
  ((err || reads.has_value() ? void() : void(err = reads.error())), ...);
  return err;
}

}  // namespace corvella::daemon_link::members
