#pragma once
// The MIME type each embedded file is served with, chosen by its extension
// when the table is built so the program never guesses at run time.

#include <string_view>

namespace corvella::embed {

// The bare MIME type (no parameters) for a file name; unknown extensions get
// "application/octet-stream". Module scripts are refused by the web view
// unless they come with a JavaScript type, hence the explicit .js/.mjs entry.
std::string_view content_type_for(std::string_view file_name);

// Whether the file is text worth Brotli's text mode, or a font.
enum class FileKind { text, font, binary };
FileKind file_kind_for(std::string_view file_name);

}  // namespace corvella::embed
