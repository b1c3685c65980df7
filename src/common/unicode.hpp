#pragma once
// Unicode helpers for UTF-8 text: decoding with replacement, the
// White_Space property, full lower-casing and UTF-16 lengths.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvella::common {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes the code point at `pos` and moves `pos` past it. An invalid
// sequence yields U+FFFD and moves past its maximal valid prefix (at least
// one byte), the substitution that most decoders agree on.
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Appends `c` encoded as UTF-8.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// A letter or digit of any script (the Alphabetic or Numeric sense).
bool is_alphanumeric(char32_t c);

// `s` without leading and/or trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_start_white_space(std::string_view s);
std::string_view trim_end_white_space(std::string_view s);

// Full Unicode lower-casing (language-neutral), so one character may become
// several ("İ" becomes "i̇").
std::string to_lower_full(std::string_view s);

// How many UTF-16 code units the text takes (invalid sequences count as
// one U+FFFD each).
std::size_t utf16_length(std::string_view s);

}  // namespace corvella::common
