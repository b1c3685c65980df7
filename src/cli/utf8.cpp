/*
 * Decodes the text one sequence at a time and stops at the first malformed one; empty text passes.
 */
#include "cli/utf8.hpp"

namespace corvella::cli {

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    char32_t cp, least;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Catches a sequence cut off by the end: E2 82 needs 2 more bytes after the lead but has 2 in
    // all, and 2 <= 2 fails.
    if (s.size() - i <= need) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below its least 0x800, so it is overlong.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += need + 1;
  }
  return true;
}

}  // namespace corvella::cli
