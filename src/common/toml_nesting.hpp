#pragma once
// How deep a TOML text nests, read from the text itself. The TOML library
// recurses once per part of a dotted key and per level of tables it builds,
// so a key of tens of thousands of parts runs it off the end of the stack
// before any check on the parsed tree can refuse it; this scan runs first.

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvella::strict {

// The byte offset of the first table header, key or inline array or table
// that would nest tables and arrays deeper than `limit` levels, the root
// table counting as one, as the parsed tree would nest them; none when the
// text stays within the limit. Strings and comments are read as the parser
// reads them, so what they hold never counts. Text that is not TOML stops
// the scan there: the parser refuses it at that place or earlier.
std::optional<std::size_t> toml_nesting_beyond(std::string_view text, std::size_t limit);

}  // namespace corvella::strict
