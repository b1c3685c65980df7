#pragma once
// Parsing JSON text for records read straight from a file (a settings
// bundle, for one): unlike the library's own parser, which keeps the last
// of two equal keys silently, this one refuses an object that repeats a key.

#include "common/json.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace corvella::strict {

// The parsed value, or the parser's error; a repeated key in any object
// answers "duplicate field `{key}`".
std::expected<boost::json::value, std::string> parse_json_unique_keys(
    std::string_view text, std::size_t max_depth = json::kMaxNesting);

// A parse failure and the byte offset in the text where the parser stopped.
using JsonSyntaxError = json::ParseFailure;

// The same parse, keeping where it failed (for "at line L, column C" texts).
std::expected<boost::json::value, JsonSyntaxError> parse_json_unique_keys_at(
    std::string_view text, std::size_t max_depth = json::kMaxNesting);

}  // namespace corvella::strict
