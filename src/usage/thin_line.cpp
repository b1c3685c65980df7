#include "usage/thin_line.hpp"

#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvella::usage {

namespace {

// Shorter strings are left: emptying them saves less than the copy costs.
constexpr std::size_t kThinAbove = 64;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct StringToken {
  std::size_t close;  // the closing quote
  bool escaped;       // holds a backslash
  bool plain;         // nothing in it a strict parser could refuse
};

// The length of the well-formed UTF-8 sequence that starts at `i` (its
// first byte past 0x7F), or 0: no overlong forms, no surrogates, nothing
// past U+10FFFF, as a strict parser reads it.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned b0 = at(0);
  const auto tail = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return tail(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned b1 = at(1);
    const bool second = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF) : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F) : tail(b1);
    return second && tail(at(2)) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned b1 = at(1);
    const bool second = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF) : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F) : tail(b1);
    return second && tail(at(2)) && tail(at(3)) ? 4 : 0;
  }
  return 0;
}

// The string whose opening quote is at `open`; none when it does not end.
std::optional<StringToken> scan_string(std::string_view s, std::size_t open) {
  const std::size_t n = s.size();
  std::size_t i = open + 1;
  bool escaped = false, plain = true;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1F);
#endif
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the next byte that wants a look: a
    // quote, a backslash, a control character or one past 0x7F.
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below), below);
      const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control))) |
                               static_cast<unsigned>(_mm_movemask_epi8(v));
      if (special != 0) {
        i += static_cast<unsigned>(__builtin_ctz(special));
        break;
      }
      i += 16;
    }
#endif
    if (i >= n) return std::nullopt;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') break;
    if (c == '\\') {
      escaped = true;
      if (i + 1 >= n) return std::nullopt;
      const char e = s[i + 1];
      // \u is left to the parser, which judges surrogates its own way.
      if (e == '\0' || std::strchr("\"\\/bfnrt", e) == nullptr) plain = false;
      i += 2;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        plain = false;
        ++i;
      } else {
        i += len;
      }
      continue;
    }
    if (c < 0x20) plain = false;
    ++i;
  }
  return StringToken{i, escaped, plain};
}

}  // namespace

std::string_view thin_unread_strings(std::string_view s, bool (*is_read)(std::string_view key),
                                     std::string& scratch) {
  const std::size_t n = s.size();
  std::size_t pos = 0, copied = 0;
  bool thinned = false;
  std::string_view key;
  bool key_escaped = true;
  while (pos < n) {
    // Outside strings a quote always opens one.
    const void* q = std::memchr(s.data() + pos, '"', n - pos);
    if (!q) break;
    const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(q) - s.data());
    const auto token = scan_string(s, open);
    if (!token) break;
    const std::size_t close = token->close;
    std::size_t after = close + 1;
    while (after < n && is_json_space(s[after])) ++after;
    if (after < n && s[after] == ':') {
      key = s.substr(open + 1, close - open - 1);
      key_escaped = token->escaped;
    } else {
      std::size_t before = open;
      while (before > 0 && is_json_space(s[before - 1])) --before;
      const bool after_key = before > 0 && s[before - 1] == ':';
      if (after_key && !key_escaped && token->plain && close - open - 1 > kThinAbove && !is_read(key)) {
        if (!thinned) {
          scratch.clear();
          scratch.reserve(n);
          thinned = true;
        }
        scratch.append(s, copied, open + 1 - copied);
        copied = close;
      }
    }
    pos = close + 1;
  }
  if (!thinned) return s;
  scratch.append(s, copied, n - copied);
  return scratch;
}

}  // namespace corvella::usage
