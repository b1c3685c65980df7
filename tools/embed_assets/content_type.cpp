/*
 * Maps a file name to a MIME type and a file kind by its extension. Both public functions use the
 * same table lookup, so their answers for one name come from the same row, and each supplies its
 * own fallback when no row matches.
 */
#include "content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace corvella::embed {
namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view mime;
  FileKind kind;
};

// Extensions stand here in lower case and without the dot, because the lookup lowers the name's
// extension and then compares whole strings.
constexpr std::array kTypes{
    TypeRow{"css", "text/css", FileKind::text},
    TypeRow{"gif", "image/gif", FileKind::binary},
    TypeRow{"htm", "text/html", FileKind::text},
    TypeRow{"html", "text/html", FileKind::text},
    TypeRow{"ico", "image/x-icon", FileKind::binary},
    TypeRow{"jpeg", "image/jpeg", FileKind::binary},
    TypeRow{"jpg", "image/jpeg", FileKind::binary},
    TypeRow{"js", "text/javascript", FileKind::text},
    TypeRow{"json", "application/json", FileKind::text},
    TypeRow{"map", "application/json", FileKind::text},
    TypeRow{"mjs", "text/javascript", FileKind::text},
    TypeRow{"mp3", "audio/mpeg", FileKind::binary},
    TypeRow{"ogg", "audio/ogg", FileKind::binary},
    TypeRow{"otf", "font/otf", FileKind::font},
    TypeRow{"png", "image/png", FileKind::binary},
    TypeRow{"svg", "image/svg+xml", FileKind::text},
    TypeRow{"ttf", "font/ttf", FileKind::font},
    TypeRow{"txt", "text/plain", FileKind::text},
    TypeRow{"wasm", "application/wasm", FileKind::binary},
    TypeRow{"wav", "audio/wav", FileKind::binary},
    TypeRow{"webp", "image/webp", FileKind::binary},
    TypeRow{"woff", "font/woff", FileKind::font},
    TypeRow{"woff2", "font/woff2", FileKind::font},
};

// The pointer returned refers to the static table, or is null when the name has no known
// extension.
const TypeRow* row_for(std::string_view file_name) {
  const auto slash = file_name.find_last_of('/');
  // Dropping the folders first keeps their dots out of the search: "/v1.2/LICENSE" leaves
  // "LICENSE", which has no extension.
  const auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return nullptr;
  // Only the part after the last dot counts, so "app.min.JS" is looked up as "js".
  std::string extension(base.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = std::ranges::find(kTypes, std::string_view(extension), &TypeRow::extension);
  return it == kTypes.end() ? nullptr : &*it;
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  const auto* row = row_for(file_name);
  return row ? row->mime : "application/octet-stream";
}

FileKind file_kind_for(std::string_view file_name) {
  const auto* row = row_for(file_name);
  return row ? row->kind : FileKind::binary;
}

}  // namespace corvella::embed
