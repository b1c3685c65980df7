#include "common/rfc3339.hpp"

namespace corvella::common {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c || done()) return false;
    ++i_;
    return true;
  }
  // Exactly `n` decimal digits.
  std::optional<unsigned> digits(int n) {
    unsigned v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = peek();
      if (done() || c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return v;
  }
  std::size_t skip_spaces() {
    const std::size_t from = i_;
    while (!done() && is_space(s_[i_])) ++i_;
    return i_ - from;
  }
  bool eat_ci(std::string_view word) {
    if (s_.size() - i_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      char c = s_[i_ + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[k]) return false;
    }
    i_ += word.size();
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool leap(unsigned y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The zone's offset east of UTC in seconds.
std::optional<std::int64_t> parse_zone(Cursor& c, Rfc3339Form form) {
  const bool relaxed = form == Rfc3339Form::relaxed;
  if (relaxed) c.skip_spaces();
  if (c.eat('Z') || c.eat('z')) return 0;
  if (relaxed && c.eat_ci("UTC")) return 0;
  int sign = 0;
  if (c.eat('+'))
    sign = 1;
  else if (c.eat('-'))
    sign = -1;
  else
    return std::nullopt;
  const auto hh = c.digits(2);
  if (!hh) return std::nullopt;
  if (!c.eat(':') && !relaxed) return std::nullopt;
  const auto mm = c.digits(2);
  if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
  return sign * static_cast<std::int64_t>(*hh * 3600 + *mm * 60);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<Instant> parse_rfc3339(std::string_view text, Rfc3339Form form) {
  Cursor c(text);
  const auto year = c.digits(4);
  if (!year || !c.eat('-')) return std::nullopt;
  const auto month = c.digits(2);
  if (!month || !c.eat('-')) return std::nullopt;
  const auto day = c.digits(2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
    return std::nullopt;

  if (!c.eat('T') && !c.eat('t')) {
    if (!c.eat(' ')) return std::nullopt;
    if (form == Rfc3339Form::relaxed) c.skip_spaces();
  }
  const auto hour = c.digits(2);
  if (!hour || !c.eat(':')) return std::nullopt;
  const auto minute = c.digits(2);
  if (!minute || !c.eat(':')) return std::nullopt;
  const auto second = c.digits(2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::uint32_t nanos = 0;
  if (c.eat('.')) {
    int count = 0;
    while (c.peek() >= '0' && c.peek() <= '9' && !c.done()) {
      // Digits past nanoseconds are read and dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++count;
      c.eat(c.peek());
    }
    if (count == 0) return std::nullopt;
    for (int k = count; k < 9; ++k) nanos *= 10;
  }

  const auto offset = parse_zone(c, form);
  if (!offset) return std::nullopt;
  if (form == Rfc3339Form::relaxed) c.skip_spaces();
  if (!c.done()) return std::nullopt;

  // A leap second is the last second of its minute plus one more second.
  unsigned sec = *second;
  if (sec == 60) {
    sec = 59;
    nanos += 1000000000u;
  }
  const std::int64_t days = days_from_civil(*year, *month, *day);
  Instant out;
  out.seconds = days * 86400 + *hour * 3600 + *minute * 60 + sec - *offset;
  out.nanos = nanos;
  return out;
}

}  // namespace corvella::common
