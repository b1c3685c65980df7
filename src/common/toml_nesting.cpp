#include "common/toml_nesting.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace corvella::strict {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One pass over the text with an explicit stack, so that the scan itself
// never recurses however deep the text claims to go.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : t_(text), limit_(limit) {}

  std::optional<std::size_t> run() {
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    for (;;) {
      skip_gaps();
      if (at_end()) return std::nullopt;
      const std::size_t start = i_;
      if (at('[')) {
        const auto depth = header_depth();
        if (!depth) return std::nullopt;
        if (*depth > limit_) return start;
        table_ = *depth;
        continue;
      }
      const std::size_t parts = read_key(nullptr);
      if (!parts || !equals_sign()) return std::nullopt;
      // Every part but the last opens a table below the current one.
      const std::size_t holder = table_ + parts - 1;
      if (holder > limit_) return start;
      switch (scan_value(holder)) {
        case Outcome::fine:
          break;
        case Outcome::too_deep:
          return refused_at_;
        case Outcome::lost:
          return std::nullopt;
      }
    }
  }

 private:
  enum class Outcome { fine, too_deep, lost };

  struct Open {
    char close;
    std::size_t depth;
  };

  bool at_end() const { return i_ >= t_.size(); }
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool at(std::string_view s) const { return t_.substr(i_).starts_with(s); }

  void skip_blanks() {
    while (at(' ') || at('\t')) ++i_;
  }

  // Blanks, line ends and comments.
  void skip_gaps() {
    for (;;) {
      skip_blanks();
      if (at('\n') || at('\r')) {
        ++i_;
      } else if (at('#')) {
        while (!at_end() && t_[i_] != '\n') ++i_;
      } else {
        return;
      }
    }
  }

  bool equals_sign() {
    skip_blanks();
    if (!at('=')) return false;
    ++i_;
    skip_blanks();
    return true;
  }

  // Appends the escape at i_ (just past the backslash) as the key it
  // stands for; an escape the parser does not know is kept as written.
  void unescape(std::string& out) {
    const char c = t_[i_++];
    switch (c) {
      case 'b':
        out.push_back('\b');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case '"':
        out.push_back('"');
        return;
      case '\\':
        out.push_back('\\');
        return;
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        std::uint32_t code = 0;
        const char* first = t_.data() + i_;
        const char* last = first + std::min(digits, t_.size() - i_);
        const auto [end, ec] = std::from_chars(first, last, code, 16);
        if (ec == std::errc() && end == first + digits) {
          common::append_utf8(out, static_cast<char32_t>(code));
          i_ += digits;
          return;
        }
        break;
      }
      default:
        break;
    }
    out.push_back('\\');
    out.push_back(c);
  }

  // Moves past the string that starts at i_; false when it does not end.
  // With `text`, a one-line string's content goes there, escapes read.
  bool skip_string(std::string* text) {
    const char q = t_[i_];
    const std::string_view triple = q == '"' ? "\"\"\"" : "'''";
    if (at(triple)) {
      i_ += 3;
      while (!at_end()) {
        if (q == '"' && t_[i_] == '\\') {
          i_ += 2;
        } else if (at(triple)) {
          i_ += 3;
          // Up to two more quotes still belong to the string.
          for (int k = 0; k < 2 && at(q); ++k) ++i_;
          return true;
        } else {
          ++i_;
        }
      }
      return false;
    }
    ++i_;
    while (!at_end() && t_[i_] != '\n') {
      const char c = t_[i_];
      if (c == q) {
        ++i_;
        return true;
      }
      ++i_;
      if (q == '"' && c == '\\') {
        if (at_end()) return false;
        if (text)
          unescape(*text);
        else
          ++i_;
      } else if (text) {
        text->push_back(c);
      }
    }
    return false;
  }

  // Reads a dotted key and answers how many parts it has (0 when no key
  // stands here). With `parts`, the first parts go there as the keys they
  // name, as many as the depth check can need.
  std::size_t read_key(std::vector<std::string>* parts) {
    std::size_t count = 0;
    for (;;) {
      skip_blanks();
      std::string part;
      std::string* into = parts && parts->size() <= limit_ ? &part : nullptr;
      if (at('"') || at('\'')) {
        if (at("\"\"\"") || at("'''") || !skip_string(into)) return 0;
      } else {
        const std::size_t start = i_;
        while (!at_end() && is_bare_key_char(t_[i_])) ++i_;
        if (i_ == start) return 0;
        if (into) into->assign(t_.substr(start, i_ - start));
      }
      ++count;
      if (into) parts->push_back(std::move(part));
      skip_blanks();
      if (!at('.')) return count;
      ++i_;
    }
  }

  // At "[" or "[[" of a header: the depth of the table the keys below it go
  // into, noting the path of an array of tables; none when no header stands
  // here. An array of tables that a header passes through adds the level of
  // its last element.
  std::optional<std::size_t> header_depth() {
    const bool array = at("[[");
    i_ += array ? 2 : 1;
    std::vector<std::string> parts;
    const std::size_t count = read_key(&parts);
    if (!count) return std::nullopt;
    skip_blanks();
    if (!at(array ? "]]" : "]")) return std::nullopt;
    i_ += array ? 2 : 1;
    std::size_t depth = 1;
    std::string path;
    for (std::size_t k = 0; k < count; ++k) {
      if (depth > limit_ || k >= parts.size()) return limit_ + 1;
      ++depth;
      path += std::to_string(parts[k].size()) + ':' + parts[k];
      if (k + 1 < count && arrays_.contains(path)) ++depth;
    }
    if (array) {
      ++depth;  // the element's own table
      arrays_.insert(path);
    }
    return depth;
  }

  // Moves past a number, boolean or date-time.
  bool skip_scalar() {
    const std::size_t start = i_;
    while (!at_end() && std::string_view(",]}#\r\n[{\"'").find(t_[i_]) == std::string_view::npos) ++i_;
    return i_ > start;
  }

  // Moves past the value at i_, which stands in a table or array at depth
  // `holder`; inline arrays and tables inside it go on a stack of their own.
  Outcome scan_value(std::size_t holder) {
    std::vector<Open> open;
    std::size_t h = holder;
    for (;;) {
      skip_blanks();
      if (at('[') || at('{')) {
        if (h + 1 > limit_) {
          refused_at_ = i_;
          return Outcome::too_deep;
        }
        open.push_back({t_[i_] == '[' ? ']' : '}', h + 1});
        ++i_;
      } else if (at('"') || at('\'')) {
        if (!skip_string(nullptr)) return Outcome::lost;
      } else if (!skip_scalar()) {
        return Outcome::lost;
      }
      // On to the next value, closing what ends on the way.
      for (;;) {
        if (open.empty()) return Outcome::fine;
        skip_gaps();
        if (at_end()) return Outcome::lost;
        if (at(open.back().close)) {
          ++i_;
          open.pop_back();
        } else if (at(',')) {
          ++i_;
        } else if (open.back().close == ']') {
          h = open.back().depth;
          break;
        } else {
          const std::size_t key_start = i_;
          const std::size_t parts = read_key(nullptr);
          if (!parts || !equals_sign()) return Outcome::lost;
          h = open.back().depth + parts - 1;
          if (h > limit_) {
            refused_at_ = key_start;
            return Outcome::too_deep;
          }
          break;
        }
      }
    }
  }

  std::string_view t_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::size_t table_ = 1;  // depth of the table the keys go into
  std::size_t refused_at_ = 0;
  // Paths of the arrays of tables seen, each part as "{size}:{key}".
  std::set<std::string, std::less<>> arrays_;
};

}  // namespace

std::optional<std::size_t> toml_nesting_beyond(std::string_view text, std::size_t limit) {
  return NestingScan(text, limit).run();
}

}  // namespace corvella::strict
