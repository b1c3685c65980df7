#pragma once
// Column padding that counts code points, not display cells: the console
// tool and the reply texts line up names this way, so a wide (Korean)
// name takes as many pad spaces as a Latin one of the same length.
// Header-only, so the lean console tool can use it without linking the
// common library.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvella::common {

// Code points in UTF-8 text: every byte that does not continue a sequence.
inline std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` code points of `s` (all of it when shorter).
inline std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen++ == n) break;
  }
  return s.substr(0, i);
}

// Appends `s` and then spaces up to `width` code points; a longer text is
// written whole.
inline void append_padded(std::string& out, std::string_view s, std::size_t width) {
  out.append(s);
  for (std::size_t n = code_point_count(s); n < width; ++n) out.push_back(' ');
}

}  // namespace corvella::common
