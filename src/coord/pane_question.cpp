/*
 * Decides whether a pane is asking something, from its recent output and its screen.
 * pane_shows_question looks for a status mark in the output first and, unless that says "waiting",
 * goes on to the screen text. The screen passes on a whole-text pattern, on a last non-blank line
 * that asks, or on a line pattern anywhere. line_asks compares code points rather than bytes, so a
 * mark of any script is a single value. The compiled patterns are built on first use and shared by
 * later calls.
 */
#include "coord/pane_question.hpp"

#include "coord/question_shapes.hpp"
#include "coord/screen_text.hpp"

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace corvella::coord {

namespace {

constexpr std::string_view kHookMark = "\x1b]9999;corvella;";

// The whole-screen shapes as one alternation, the line shapes each alone.
const std::regex& text_rule() {
  static const std::regex r = [] {
    std::string any;
    for (const std::string_view p : question_text_patterns()) any += (any.empty() ? "" : "|") + std::string(p);
    return std::regex(any, std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
  }();
  return r;
}

const std::vector<std::regex>& line_rules() {
  static const std::vector<std::regex> rules = [] {
    std::vector<std::regex> out;
    for (const std::string_view p : question_line_patterns())
      out.emplace_back(std::string(p), std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
    return out;
  }();
  return rules;
}

const std::regex& tail_rule() {
  // The + repeats the one-piece pattern up to the end, so a space, a closer and an answer hint
  // come off together; the pattern must therefore be a single group.
  static const std::regex r(std::string(question_tail_pattern()) + "+$",
                            std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
  return r;
}

// The code points of UTF-8 text; a broken sequence reads as U+FFFD, byte by byte.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xfffd);
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte: 0xC3 0xA9 gives n = 2, 0xC3 & 0x1f = 3,
    // then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = n == 1 ? b : b & (0x7f >> n);
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = ok && (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3f);
    }
    out.push_back(ok ? cp : 0xfffd);
    // After a bad continuation byte only one byte is skipped, so a valid character that begins
    // inside the broken sequence is still read.
    i += ok ? n : 1;
  }
  return out;
}

bool is_mark(char32_t cp) {
  static const std::vector<char32_t> marks = [] {
    std::vector<char32_t> out;
    for (const std::string_view m : question_marks()) out.push_back(code_points(m).front());
    return out;
  }();
  return std::ranges::find(marks, cp) != marks.end();
}

bool is_greek(char32_t cp) { return (cp >= 0x370 && cp <= 0x3ff) || (cp >= 0x1f00 && cp <= 0x1fff); }

bool is_ascii_space(char32_t cp) { return cp == ' ' || (cp >= 0x9 && cp <= 0xd); }

// A letter or digit, read the same on the page without Unicode tables: ASCII
// ones, and any character from U+00C0 on but the punctuation, symbol and box
// blocks and the question marks themselves.
bool is_letter(char32_t cp) {
  if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return true;
  if (cp < 0xc0 || cp == 0xd7 || cp == 0xf7 || is_mark(cp)) return false;
  return !((cp >= 0x2000 && cp <= 0x2bff) || (cp >= 0x3000 && cp <= 0x303f) || (cp >= 0xfe10 && cp <= 0xfe6f) ||
           (cp >= 0xff00 && cp <= 0xff0f) || (cp >= 0xff1a && cp <= 0xff20));
}

constexpr char32_t kArmenianMark = 0x55e;

}  // namespace

bool line_asks(std::string_view line) {
  const std::string text(line);
  std::smatch tail;
  const std::size_t end = std::regex_search(text, tail, tail_rule()) ? static_cast<std::size_t>(tail.position(0))
                                                                      : text.size();
  const std::vector<char32_t> body = code_points(std::string_view(text).substr(0, end));
  if (body.empty() || std::ranges::none_of(body, is_letter)) return false;
  const char32_t last = body.back();
  if (is_mark(last)) return true;
  // Greek asks with a semicolon, which also ends plain code, so "x = 1;" without a Greek character
  // fails here.
  if (last == ';' && std::ranges::any_of(body, is_greek)) return true;
  // The Armenian mark stands inside the word it stresses, not after it, so the whole last word is
  // searched.
  std::size_t word = body.size();
  while (word > 0 && !is_ascii_space(body[word - 1])) --word;
  return std::find(body.begin() + static_cast<std::ptrdiff_t>(word), body.end(), kArmenianMark) != body.end();
}

bool hook_mark_waiting(std::string_view output) {
  // Goes from the newest mark back to older ones. At position 0 the search must stop: at - 1 would
  // wrap to npos and start again from the end.
  for (std::size_t at = output.rfind(kHookMark); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : output.rfind(kHookMark, at - 1)) {
    const std::string_view rest = output.substr(at + kHookMark.size());
    // A mark cut off by the end of the output has no terminator, so the rest is taken whole; a
    // partial word such as "wait" decides nothing and an older mark is tried.
    const std::size_t end = rest.find_first_of(";\x07\x1b");
    const std::string_view state = rest.substr(0, end);
    if (state == "waiting") return true;
    if (state == "working" || state == "done") return false;
    // Other marks of the program (meta, notmux, ...) say nothing of a question.
  }
  return false;
}

bool screen_shows_question(std::string_view screen) {
  const std::string text(screen);
  if (std::regex_search(text, text_rule())) return true;
  // The last line that is not blank: a program waits on the answer to it.
  std::size_t stop = text.find_last_not_of(" \t\r\n\v\f");
  if (stop != std::string::npos) {
    const std::size_t nl = text.rfind('\n', stop);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    if (line_asks(std::string_view(text).substr(start, stop + 1 - start))) return true;
  }
  std::size_t from = 0;
  // The <= lets an empty last line be tried too; the loop ends at the line with no newline after
  // it.
  while (from <= text.size()) {
    const std::size_t nl = text.find('\n', from);
    const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    for (const std::regex& rule : line_rules())
      if (std::regex_search(line, rule)) return true;
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return false;
}

boost::asio::awaitable<bool> pane_shows_question(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                                 const std::string& session_id) {
  // A "working" or "done" mark does not settle the matter: the screen is still read, so a question
  // that left no mark can be found.
  if (hook_mark_waiting(env.pane_tail_text(session_id, 65536).value_or(""))) co_return true;
  co_return screen_shows_question(co_await screen_text_for(st, env, ctx, session_id));
}

}  // namespace corvella::coord
