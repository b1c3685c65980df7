#pragma once
// Finding where in a JSON text a record reader's error lies. The parsed
// value keeps no positions, so an error found while reading records (which
// knows only its key path) is placed by walking the text once more.

#include "common/strict_read.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvella::strict {

// Line and column of byte `offset`, both counted from 1 (the column in
// bytes); an offset past the end is placed at the end.
Position position_in_text(std::string_view text, std::size_t offset);

// The byte offset at which the value under `path` begins in the JSON text
// `text` (a document that parsed). `path` is spelt as `ReadError::path` is
// ("servers[2].port"; empty for the whole document). None when the text
// has no such value; where two keys spell one path, the first in the text.
std::optional<std::size_t> find_json_value(std::string_view text, std::string_view path);

}  // namespace corvella::strict
