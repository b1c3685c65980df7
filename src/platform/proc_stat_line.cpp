/*
 * Parses a process stat line by cutting out the parenthesised name first and then consuming the
 * rest from the left. The helpers share one view and shorten it as they go, so the calls must
 * follow the field order. The name in the result points into the caller's text, which must outlive
 * it.
 */
#include "platform/proc_stat_line.hpp"

#include <charconv>

namespace corvella::platform {

namespace {

template <typename Int>
bool next_number(std::string_view& rest, Int& out) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
  if (ec != std::errc{}) return false;
  rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
  return true;
}

void skip_fields(std::string_view& rest, int count) {
  for (int i = 0; i < count; ++i) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto sp = rest.find(' ');
    rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
  }
}

}  // namespace

std::optional<ProcStatLine> parse_proc_stat_line(std::string_view line) {
  // The name runs from the first '(' to the last ')'; the fields follow.
  const auto open = line.find('(');
  // Searching from the end copes with a name holding ")": "7 (a) b) S 1" gives "a) b".
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStatLine st;
  st.comm = line.substr(open + 1, close - open - 1);
  std::string_view rest = line.substr(close + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  st.state = rest.front();
  rest.remove_prefix(1);
  if (!next_number(rest, st.ppid) || !next_number(rest, st.pgrp) || !next_number(rest, st.session) ||
      !next_number(rest, st.tty))
    return std::nullopt;
  // Field 7 was read last, so skipping 14 fields leaves field 22 next.
  skip_fields(rest, 14);  // fields 8 to 21
  if (!next_number(rest, st.start_ticks)) return std::nullopt;
  return st;
}

}  // namespace corvella::platform
