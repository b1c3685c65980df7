#include "common/visible_text.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

namespace corvella::common {

namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kKeycap = 0x20E3;

struct Shown {
  std::string bytes;
  char32_t c;
  bool named;  // shown by name already: not a letter of the word around it
};

// Whether `c` reads as plain Latin letters.
bool reads_as_latin(char32_t c) {
  const std::u32string_view listed = listed_skeleton(c);
  const std::u32string_view sk = listed.empty() ? std::u32string_view(&c, 1) : listed;
  return std::all_of(sk.begin(), sk.end(), [](char32_t k) {
    return (k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z');
  });
}

// Marks the odd letters of each word of `chars` (a word is a run of two or
// more word characters; a character shown by name ends it), and with
// `whole_words` every letter of a word that passes for Latin from another
// script.
void mark_mixed_scripts(std::vector<Shown>& chars, bool whole_words) {
  std::size_t start = 0;
  while (start < chars.size()) {
    const auto in_word = [&](std::size_t i) { return !chars[i].named && is_word_char(chars[i].c); };
    if (!in_word(start)) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < chars.size() && in_word(end)) ++end;
    std::map<int, std::size_t> counts;
    int main = -1;
    for (std::size_t i = start; i < end; ++i)
      if (const int s = lookalike_script(chars[i].c); s >= 0) ++counts[s];
    for (std::size_t i = start; i < end; ++i)
      if (const int s = lookalike_script(chars[i].c); s >= 0 && (main < 0 || counts[s] > counts[main]))
        main = s;
    if (end - start >= 2 && counts.size() >= 2)
      for (std::size_t i = start; i < end; ++i)
        if (const int s = lookalike_script(chars[i].c); s >= 0 && s != main)
          chars[i].bytes = shown_char_name(chars[i].c);
    const auto passes_for_latin = [&] {
      for (std::size_t i = start; i < end; ++i) {
        const int s = lookalike_script(chars[i].c);
        const bool digit = chars[i].c >= '0' && chars[i].c <= '9';
        if (!digit && (s != main || !reads_as_latin(chars[i].c))) return false;
      }
      return true;
    };
    if (whole_words && end - start >= 2 && counts.size() == 1 && main > 0 && passes_for_latin())
      for (std::size_t i = start; i < end; ++i)
        if (lookalike_script(chars[i].c) == main) chars[i].bytes = shown_char_name(chars[i].c);
    start = end;
  }
}

}  // namespace

std::vector<JudgedChar> judged_chars(std::string_view text) {
  std::vector<JudgedChar> chars;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    chars.push_back({text.substr(start, pos - start), c, is_hidden_char(c)});
  }
  for (std::size_t i = 1; i < chars.size(); ++i) {
    JudgedChar& ch = chars[i];
    if (!ch.hidden) continue;
    const char32_t prev = chars[i - 1].c;
    const char32_t next = i + 1 < chars.size() ? chars[i + 1].c : 0;
    const bool after_emoji = is_emoji_pictograph(prev) || is_emoji_modifier(prev);
    if (is_emoji_selector(ch.c))
      ch.hidden = !(after_emoji || (is_emoji_keycap_base(prev) && next == kKeycap));
    else if (ch.c == kZeroWidthJoiner)
      ch.hidden =
          !(is_emoji_pictograph(next) && (after_emoji || (is_emoji_selector(prev) && !chars[i - 1].hidden)));
  }
  return chars;
}

std::u32string skeleton(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    const std::u32string_view listed = listed_skeleton(c);
    if (listed.empty())
      out += c;
    else
      out += listed;
  }
  return out;
}

std::string shown_char_name(char32_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (auto v = static_cast<std::uint32_t>(c); v != 0 || hex.size() < 4; v >>= 4)
    hex.insert(hex.begin(), kDigits[v & 0xF]);
  return "\u27E8U+" + hex + "\u27E9";
}

// Printable ASCII is drawn as itself by every part of the rule (no hidden,
// blank-drawn or compatibility character, one script): most texts of a reply
// are, and the tool shows every text of every reply it prints, where the
// rule's own walk of a text cost two thirds of a `corvella list`.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string shown_text(std::string_view text, bool keep_lines) {
  if (printable_ascii(text)) return std::string(text);
  return shown_text_walked(text, keep_lines);
}

std::string shown_text_walked(std::string_view text, bool keep_lines) {
  std::vector<Shown> chars;
  for (const JudgedChar& ch : judged_chars(text)) {
    if ((ch.hidden && !(keep_lines && ch.c == '\n')) || is_odd_char(ch.c))
      chars.push_back({shown_char_name(ch.c), ch.c, true});
    else if (ch.c == kReplacementChar)
      chars.push_back({"\uFFFD", ch.c, false});
    else
      chars.push_back({std::string(ch.bytes), ch.c, false});
  }
  mark_mixed_scripts(chars, !keep_lines);
  std::string out;
  out.reserve(text.size());
  for (const Shown& ch : chars) out += ch.bytes;
  return out;
}

}  // namespace corvella::common
