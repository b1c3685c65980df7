/*
 * Checks, repairs, trims, lower-cases and measures UTF-8 text, mostly by stepping through it with
 * `next_code_point`, and asks ICU for character properties and for lower-casing beyond ASCII. The
 * functions share no state. The trimming ones return views into the caller's bytes, which must
 * outlive them.
 */
#include "common/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvella::common {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (next_code_point(bytes, pos) == kReplacementChar) {
      // U+FFFD written out is valid; anything else that decodes to it is not.
      if (pos - start != 3 || bytes.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Leaves some room to grow, since a single bad byte becomes the three bytes of U+FFFD.
  out.reserve(bytes.size() + 16);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(bytes, pos);
    if (c == kReplacementChar)
      append_utf8(out, c);
    else
      out.append(bytes.substr(start, pos - start));
  }
  return out;
}

// The numeric type also lets in characters that are neither letters nor decimal digits, such as
// "½".
bool is_alphanumeric(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || u_isdigit(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_start_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    // `pos` moves on only after a white-space character, so it ends at the first one to keep.
    if (!is_white_space(next_code_point(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end_white_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character: at most 3 continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const char32_t c = next_code_point(s, pos);
    // The decoded character must end exactly at `end`; otherwise the last bytes are malformed and
    // are kept. For 61 C2 A0, `start` steps back to C2, decoding reaches the end with U+00A0, and
    // 61 remains.
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
  return trim_end_white_space(trim_start_white_space(s));
}

std::string to_lower_full(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out;
  if (ascii) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same whatever the system's language, so "I" does not
  // become a dotless "ı" under Turkish settings.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::size_t utf16_length(std::string_view s) {
  // Code points from U+10000 up take a surrogate pair, so "a😀" counts 3.
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) n += next_code_point(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace corvella::common
