/*
 * Stateless helpers over UTF-8 text and lists of lines. Character limits and classes are judged on
 * decoded code points, while lines are compared byte for byte. The comparison of two reads first
 * strips what they share at both ends, then runs a quadratic table on the rest, within a size
 * limit.
 */
#include "coord/text_rules.hpp"

#include "common/text_pad.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <array>

namespace corvella::coord {

// Breaks are replaced one for one, so CR LF gives two blanks, and the count is taken afterwards. A
// clipped result is 401 code points long, the mark included.
std::string clip_text(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  if (common::code_point_count(out) <= 400) return out;
  std::string cut(common::first_code_points(out, 400));
  cut += "…";
  return cut;
}

bool is_acting_op(std::string_view op) {
  static constexpr std::array<std::string_view, 12> kActing = {
      "ask",   "app",    "send",   "link",   "spawn",     "close",
      "fetch", "prompt", "notify", "update", "broadcast", "open-project"};
  return std::find(kActing.begin(), kActing.end(), op) != kActing.end();
}

namespace {

bool is_box_drawing(char32_t c) {
  return c >= 0x2500 && c <= 0x257F;
}

}  // namespace

// One pass counts the box characters and gathers in `rest` all that is not a rule character. An
// empty line never clears `only_rule`, so it counts as a rule line. Ten box characters on each
// side of " > " reach 20 and leave ">", which matches; with 19 in total the line is kept as
// content.
bool is_rule_line(std::string_view line) {
  std::size_t boxes = 0;
  bool only_rule = true;
  std::string rest;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char32_t c = common::next_code_point(line, pos);
    const bool box = is_box_drawing(c);
    boxes += box;
    const bool rule_char = box || c == '-' || c == '=' || c == '_';
    if (!rule_char && !common::is_white_space(c)) only_rule = false;
    if (!rule_char) common::append_utf8(rest, c);
  }
  if (only_rule) return true;
  if (boxes < 20) return false;
  const std::string_view core = common::trim_white_space(rest);
  return core == ">" || core == "❯" || core == "›";
}

std::vector<std::string> trim_blank_lines(std::vector<std::string> lines) {
  const auto blank = [](const std::string& l) { return common::trim_white_space(l).empty(); };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && blank(lines[first])) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return lines;
}

// With previous A B C and current A X C D, the shared head is A and no tail matches. The middles B
// C and X C D share C, so the result is X, D.
std::vector<std::string> new_lines_since(const std::vector<std::string>& previous,
                                         const std::vector<std::string>& current) {
  std::size_t head = 0;
  while (head < previous.size() && head < current.size() && previous[head] == current[head]) ++head;
  std::size_t tail = 0;
  // Subtracting `head` keeps the tail from counting a line twice. For previous `a` and current `a
  // a`, the head takes the only previous line, the tail stays 0 and one `a` is new; an overlap
  // would make `pn` wrap below zero.
  while (tail < previous.size() - head && tail < current.size() - head &&
         previous[previous.size() - 1 - tail] == current[current.size() - 1 - tail])
    ++tail;
  const std::size_t pn = previous.size() - head - tail;
  const std::size_t cn = current.size() - head - tail;
  const auto cur = current.begin() + static_cast<std::ptrdiff_t>(head);
  // With nothing left of the previous middle, the whole current middle is new. Above a million
  // cells it is also returned whole, to bound the table, so lines that both reads share may then
  // appear in the result.
  if (pn == 0 || static_cast<unsigned long long>(pn) * cn > 1'000'000ull)
    return {cur, cur + static_cast<std::ptrdiff_t>(cn)};

  // Longest common subsequence of the two middles; lcs[i][j] covers
  // prev[i..] and cur[j..].
  const auto prev = previous.begin() + static_cast<std::ptrdiff_t>(head);
  // The extra row and column stay 0 and stand for an exhausted side; the fill runs from the end
  // because each cell reads the ones after it.
  std::vector<std::uint32_t> lcs((pn + 1) * (cn + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (cn + 1) + j]; };
  for (std::size_t i = pn; i-- > 0;)
    for (std::size_t j = cn; j-- > 0;)
      at(i, j) = prev[i] == cur[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  while (i < pn && j < cn) {
    if (prev[i] == cur[j]) {
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;  // on a tie a previous line is dropped first
    } else {
      out.push_back(cur[j++]);
    }
  }
  for (; j < cn; ++j) out.push_back(cur[j]);
  return out;
}

// Blank lines between breaks are kept, and "a\n" gives just "a". A CR at the end of an
// unterminated last piece stays.
std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    start = nl + 1;
  }
  return out;
}

}  // namespace corvella::coord
