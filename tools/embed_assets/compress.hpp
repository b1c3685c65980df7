#pragma once
// Brotli compression of one embedded file.

#include "content_type.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace corvella::embed {

// Every file is compressed, fonts too (a woff2 may come out a few bytes
// larger; one rule for all keeps the serving side simple).
std::expected<std::string, std::string> brotli_compress(std::string_view bytes, FileKind kind, int quality);

}  // namespace corvella::embed
