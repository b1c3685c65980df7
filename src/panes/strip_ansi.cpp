/*
 * Reduces terminal output to plain text in one pass over the bytes. strip_ansi copies printable
 * bytes and keeps a running `column`, which cursor moves are measured against; read_params and
 * parse_param extract the first two numbers of a CSI sequence, and pad_to turns an absolute column
 * into spaces. Moves to the left add nothing, because text already written is not taken back.
 */
#include "panes/strip_ansi.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace corvella::panes {

namespace {

constexpr std::uint64_t kMaxSpaces = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One CSI parameter: an unsigned decimal number (optional "+") that fits in
// 64 bits, blanks around it ignored; anything else is absent.
std::optional<std::uint64_t> parse_param(std::string_view p) {
  while (!p.empty() && is_blank(p.front())) p.remove_prefix(1);
  while (!p.empty() && is_blank(p.back())) p.remove_suffix(1);
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `v` cannot wrap: at 1844674407370955161 a digit 5 gives
    // exactly UINT64_MAX and passes, while a 6 makes the parameter absent.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

struct CsiParams {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> second;
};

CsiParams read_params(std::string_view text) {
  // Invalid UTF-8 leaves both parameters absent, so the sequence acts with its defaults.
  if (!common::is_valid_utf8(text)) return {};  // parameters are read as text
  CsiParams out;
  const auto semi = text.find(';');
  out.first = parse_param(text.substr(0, semi));
  if (semi != std::string_view::npos) {
    const auto rest = text.substr(semi + 1);
    out.second = parse_param(rest.substr(0, rest.find(';')));
  }
  return out;
}

// Columns in the sequence count from 1 and `column` from 0. After "ab", ESC[6G gives target 5 and
// adds three spaces; an absent or zero parameter means target 0 and adds none.
void pad_to(std::string& out, std::uint64_t& column, std::optional<std::uint64_t> param) {
  const std::uint64_t target = param && *param > 0 ? *param - 1 : 0;
  if (target <= column) return;
  const std::uint64_t n = std::min(target - column, kMaxSpaces);
  out.append(n, ' ');
  column += n;
}

}  // namespace

std::string strip_ansi(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::uint64_t column = 0;
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\t') {
      out.push_back('\t');
      ++column;
      ++i;
    } else if (c == '\n') {
      out.push_back('\n');
      column = 0;
      ++i;
    } else if (c == 0x1B) {
      if (i + 1 >= n) break;
      const char next = in[i + 1];
      if (next == '[') {
        std::size_t j = i + 2;
        while (j < n && !(in[j] >= 0x40 && in[j] <= 0x7E)) ++j;
        if (j >= n) break;  // unterminated: the rest is dropped
        const char final_byte = in[j];
        const CsiParams p = read_params(in.substr(i + 2, j - (i + 2)));
        if (final_byte == 'C') {
          // An absent or zero count moves by one; the cap keeps a huge parameter from filling
          // memory.
          const std::uint64_t count = std::min(p.first && *p.first > 0 ? *p.first : 1, kMaxSpaces);
          out.append(count, ' ');
          column += count;
        } else if (final_byte == 'G' || final_byte == '`') {
          pad_to(out, column, p.first);
        } else if (final_byte == 'H' || final_byte == 'f') {
          pad_to(out, column, p.second);
        }
        i = j + 1;
      } else if (next == ']') {
        std::size_t j = i + 2;
        std::size_t resume = n;
        for (; j < n; ++j) {
          if (in[j] == '\x07') {
            resume = j + 1;
            break;
          }
          if (in[j] == '\x1b' && j + 1 < n && in[j + 1] == '\\') {
            resume = j + 2;
            break;
          }
        }
        i = resume;
      } else {
        i += 2;
      }
    } else if (c < 0x20) {
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
      // UTF-8 continuation bytes are not counted, so a multi-byte character takes one column.
      if (c < 0x80 || c > 0xBF) ++column;
      ++i;
    }
  }
  return out;
}

}  // namespace corvella::panes
