/*
 * Builds a tree of values from a TOML text in one forward pass, and gives up without a tree at the
 * first thing outside the plain form. The loop in `run` goes line by line: a header picks the
 * table that the lines below fill, and a key line parses its value by recursion and adds it to
 * that table. The methods share one cursor, which a failed call leaves where it stopped, so a
 * failure has to end the whole read. Values point at each other and at key texts inside two
 * deques, whose elements stay put while the deques grow at the end.
 */
#include "common/toml_tree.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"

#include <charconv>
#include <cmath>

namespace corvella::strict {

namespace {

// A table with more keys than this gets an index.
constexpr std::size_t kIndexFrom = 16;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What may follow a number or a boolean.
bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// One pass over the text; every method answers false where the text leaves
// the plain form, and the whole read is then given up.
class TreeReader {
 public:
  TreeReader(std::string_view text, TomlTree& tree) : t_(text), tree_(tree) {}

  bool run() {
    // The root has to be the first value made: `header` and `TomlTree::root` both find it as the
    // front of the arena.
    TreeValue& root = make(Type::table, {1, 1});
    root.origin = TreeValue::Origin::header;
    TreeValue* table = &root;
    std::size_t table_depth = 1;
    for (;;) {
      skip_blanks();
      if (at_end()) return true;
      if (!line_end()) {
        if (t_[i_] == '[') {
          if (!header(table, table_depth)) return false;
        } else {
          if (!key_value(*table, table_depth)) return false;
        }
        skip_blanks();
        // After a header or a pair only blanks may stand before the line end, so `a = 1 b = 2` is
        // given up here, and so is a trailing comment.
        if (!at_end() && !line_end()) return false;
      }
    }
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  // Past the end this gives '\0', which none of the characters tested for equals, so callers need
  // no bounds check of their own.
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }

  void skip_blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }

  // Takes a line end ("\n" or "\r\n") when one stands here.
  bool line_end() {
    // A '\r' without '\n' after it is no line end and stays unread; `run` then tries it as a key
    // and gives up.
    if (peek() == '\r') {
      if (i_ + 1 >= t_.size() || t_[i_ + 1] != '\n') return false;
      ++i_;
    }
    if (peek() != '\n') return false;
    ++i_;
    ++line_;
    line_start_ = i_;
    // Column counting starts afresh at the first byte of the new line.
    counted_at_ = i_;
    counted_column_ = 1;
    return true;
  }

  // Blanks and line ends, as between the elements of an array.
  void skip_gaps() {
    for (;;) {
      skip_blanks();
      if (!line_end()) return;
    }
  }

  // Columns count characters, not bytes, from 1.
  Position here() {
    // Counts on from where the last call stopped, so the cost over the whole text stays linear;
    // the cursor must therefore not move back between calls. Bytes of the form 10xxxxxx continue a
    // character and are skipped: in `"é" = 1` the 1 is at byte offset 7, but in column 7 rather
    // than 8, as é takes two bytes.
    for (; counted_at_ < i_; ++counted_at_)
      if ((static_cast<unsigned char>(t_[counted_at_]) & 0xC0) != 0x80) ++counted_column_;
    return {line_, counted_column_};
  }

  // The reference stays good through later calls, because a deque does not move its elements when
  // it grows at the end. Callers rely on this when they hold a table or array while its contents
  // are being made.
  TreeValue& make(Type type, Position at) {
    TreeValue& v = tree_.values_.emplace_back();
    v.type = type;
    v.position = at;
    return v;
  }

  // Small tables are searched in order; a table past `kIndexFrom` keys answers from its index,
  // which `add` keeps in step with `members`.
  static TreeValue* find(const TreeValue& table, std::string_view key) {
    if (table.index) {
      auto it = table.index->find(key);
      return it == table.index->end() ? nullptr : it->second;
    }
    for (const auto& [k, v] : table.members)
      if (k == key) return v;
    return nullptr;
  }

  // Adds `key` to `table`; false when it is there already.
  bool add(TreeValue& table, std::string_view key, TreeValue& value) {
    if (find(table, key)) return false;
    // The key is copied into the tree because `key` views a string of the caller that is soon
    // gone, while `members` and `index` keep their views as long as the tree lives.
    const std::string_view kept = tree_.keys_.emplace_back(key);
    table.members.emplace_back(kept, &value);
    if (table.index) {
      table.index->emplace(kept, &value);
    } else if (table.members.size() > kIndexFrom) {
      // Reached at the 17th key: the index takes in all members, the new one included, and later
      // keys are added to it singly.
      table.index = std::make_unique<std::unordered_map<std::string_view, TreeValue*>>();
      for (const auto& [k, v] : table.members) table.index->emplace(k, v);
    }
    return true;
  }

  // A bare key or one in a basic string.
  bool key(std::string& out) {
    if (peek() == '"') {
      // Three quotes would open a multi-line string, which cannot be a key. Two alone are the
      // empty key, which is taken.
      if (i_ + 2 < t_.size() && t_[i_ + 1] == '"' && t_[i_ + 2] == '"') return false;
      return basic_string(out);
    }
    const std::size_t start = i_;
    while (i_ < t_.size() && is_bare_key_char(t_[i_])) ++i_;
    // No bare character here means no key. A dotted key such as `a.b = 1` gets past this with `a`,
    // and `key_value` then gives up on finding '.' instead of '='.
    if (i_ == start) return false;
    out.assign(t_.substr(start, i_ - start));
    return true;
  }

  // A one-line basic string with its escapes read; i_ at the opening quote.
  bool basic_string(std::string& out) {
    ++i_;
    out.clear();
    // Plain bytes are copied in stretches, not singly. For `ab\tcd` the stretch `ab` is appended
    // at the backslash, `escape` appends the tab, and the next stretch starts at `c`.
    std::size_t run = i_;  // start of the bytes not yet copied
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        out.append(t_.substr(run, i_ - run));
        ++i_;
        break;
      }
      // TOML allows no raw control character but the tab in a basic string. Line ends fall under
      // this too, which keeps the string on one line.
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(t_.substr(run, i_ - run));
      ++i_;
      if (!escape(out)) return false;
      run = i_;
    }
    // Escapes append only whole valid code points, so a failure here comes from raw bytes in the
    // text.
    return common::is_valid_utf8(out);
  }

  // Reads what follows the backslash, which the caller has already passed, and leaves the cursor
  // after the escape.
  bool escape(std::string& out) {
    if (at_end()) return false;
    const char c = t_[i_++];
    switch (c) {
      case 'b': out.push_back('\b'); return true;
      case 't': out.push_back('\t'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'r': out.push_back('\r'); return true;
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        // The cursor is at most the text's size here, so the subtraction cannot wrap.
        if (t_.size() - i_ < digits) return false;
        std::uint32_t code = 0;
        for (std::size_t k = 0; k < digits; ++k) {
          const int h = hex_value(t_[i_ + k]);
          if (h < 0) return false;
          code = (code << 4) | static_cast<std::uint32_t>(h);
        }
        // Surrogates and values above 0x10FFFF are not characters and have no valid UTF-8 form.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i_ += digits;
        common::append_utf8(out, static_cast<char32_t>(code));
        return true;
      }
      default: return false;
    }
  }

  // "[a.b]" or "[[a.b]]": `table` becomes the table the keys below go into.
  bool header(TreeValue*& table, std::size_t& table_depth) {
    const Position at = here();
    const bool array = i_ + 1 < t_.size() && t_[i_ + 1] == '[';
    i_ += array ? 2 : 1;
    std::vector<std::string> parts;
    for (;;) {
      skip_blanks();
      if (!key(parts.emplace_back())) return false;
      skip_blanks();
      if (peek() != '.') break;
      ++i_;
    }
    if (array) {
      if (!t_.substr(i_).starts_with("]]")) return false;
      i_ += 2;
    } else {
      if (peek() != ']') return false;
      ++i_;
    }
    // Walks from the root through all parts but the last, making missing tables as implicit ones.
    // For `[a.b.c]` the depth goes 1, 2, 3 over root, `a` and `b`, and `c` then stands at 4.
    TreeValue* current = &tree_.values_.front();
    std::size_t depth = 1;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      TreeValue* next = find(*current, parts[k]);
      if (!next) {
        next = &make(Type::table, at);
        next->origin = TreeValue::Origin::implicit;
        add(*current, parts[k], *next);
      }
      if (!descend(next, depth)) return false;
      current = next;
    }
    TreeValue* last = find(*current, parts.back());
    if (array) {
      if (!last) {
        last = &make(Type::array, at);
        last->origin = TreeValue::Origin::array_of_tables;
        add(*current, parts.back(), *last);
      } else if (last->type != Type::array || last->origin != TreeValue::Origin::array_of_tables) {
        return false;
      }
      TreeValue& element = make(Type::table, at);
      element.origin = TreeValue::Origin::header;
      // The element is linked in as soon as the array exists, so an array of tables is never empty
      // when `descend` takes its last element.
      last->elements.push_back(&element);
      table = &element;
      // The array is one level and its element another: under the root, `[[a]]` puts the array at
      // 2 and the table at 3.
      table_depth = depth + 2;
    } else {
      if (!last) {
        last = &make(Type::table, at);
        last->origin = TreeValue::Origin::header;
        add(*current, parts.back(), *last);
      } else {
        // A table named twice, or one a deeper header made along its way
        // and now given keys of its own: rare, and the library's affair.
        return false;
      }
      table = last;
      table_depth = depth + 1;
    }
    return table_depth <= json::kMaxNesting;
  }

  // Moves a header's walk into `next`: a table made by a header (or on the
  // way to one), or the last table of an array of tables.
  static bool descend(TreeValue*& next, std::size_t& depth) {
    // Inline tables and plain values fail both tests, since TOML lets no header extend them.
    if (next->type == Type::table &&
        (next->origin == TreeValue::Origin::header || next->origin == TreeValue::Origin::implicit)) {
      ++depth;
      return true;
    }
    if (next->type == Type::array && next->origin == TreeValue::Origin::array_of_tables) {
      // `elements` holds const pointers, but the values themselves were made non-const in the
      // arena, so casting the const away is allowed.
      next = const_cast<TreeValue*>(next->elements.back());
      depth += 2;
      return true;
    }
    return false;
  }

  // `key = value` into `table`, which stands at `depth`.
  bool key_value(TreeValue& table, std::size_t depth) {
    std::string name;
    if (!key(name)) return false;
    skip_blanks();
    if (peek() != '=') return false;
    ++i_;
    skip_blanks();
    // The value is read in full before `add` looks for a duplicate; a duplicate then fails the
    // whole read.
    TreeValue* v = value(depth + 1);
    return v && add(table, name, *v);
  }

  // The value at i_, standing at `depth` when it is a table or an array.
  TreeValue* value(std::size_t depth) {
    const Position at = here();
    const char c = peek();
    if (c == '"') {
      if (t_.substr(i_).starts_with("\"\"\"")) return nullptr;
      TreeValue& v = make(Type::string, at);
      return basic_string(v.text) ? &v : nullptr;
    }
    if (c == '[') return array(at, depth);
    if (c == '{') return inline_table(at, depth);
    if (c == 't' || c == 'f') {
      const std::string_view word = c == 't' ? "true" : "false";
      if (!t_.substr(i_).starts_with(word)) return nullptr;
      i_ += word.size();
      if (!at_end() && !ends_value(t_[i_])) return nullptr;
      TreeValue& v = make(Type::boolean, at);
      v.boolean = c == 't';
      return &v;
    }
    // Anything else is tried as a number, which needs a digit after the optional sign. Literal
    // strings, `inf` and `nan` thus come back as null.
    return number(at);
  }

  // A decimal integer or a finite float, as TOML spells them without
  // underscores.
  TreeValue* number(Position at) {
    const std::size_t start = i_;
    if (peek() == '+' || peek() == '-') ++i_;
    const std::size_t digits = i_;
    while (!at_end() && is_digit(t_[i_])) ++i_;
    const std::size_t int_digits = i_ - digits;
    if (int_digits == 0) return nullptr;
    if (int_digits > 1 && t_[digits] == '0') return nullptr;  // leading zeros, or a date
    bool is_float = false;
    if (peek() == '.') {
      ++i_;
      const std::size_t frac = i_;
      while (!at_end() && is_digit(t_[i_])) ++i_;
      if (i_ == frac) return nullptr;
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      const std::size_t exp = i_;
      while (!at_end() && is_digit(t_[i_])) ++i_;
      if (i_ == exp) return nullptr;
      is_float = true;
    }
    // Whatever stopped the digits must also end the value: `1_000` stops at '_', `0x1F` at 'x' and
    // `2024-01-01` at '-', and all three are left to the library.
    if (!at_end() && !ends_value(t_[i_])) return nullptr;
    // from_chars takes no leading "+".
    const char* first = t_.data() + (t_[start] == '+' ? start + 1 : start);
    const char* last = t_.data() + i_;
    if (is_float) {
      double d = 0;
      const auto [end, ec] = std::from_chars(first, last, d);
      if (ec != std::errc() || end != last || !std::isfinite(d)) return nullptr;
      TreeValue& v = make(Type::floating, at);
      v.floating = d;
      return &v;
    }
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(first, last, n);
    // An integer beyond the signed 64-bit range makes `from_chars` report an error, so it is given
    // up rather than clipped.
    if (ec != std::errc() || end != last) return nullptr;
    TreeValue& v = make(Type::integer, at);
    v.integer = n;
    return &v;
  }

  TreeValue* array(Position at, std::size_t depth) {
    // Checked before any element is read, which bounds the recursion through `value` and with it
    // the use of the stack.
    if (depth > json::kMaxNesting) return nullptr;
    ++i_;
    TreeValue& a = make(Type::array, at);
    a.origin = TreeValue::Origin::inline_value;
    for (;;) {
      skip_gaps();
      // Tested before each element, so both `[]` and a trailing comma as in `[1, ]` are taken,
      // while `[,]` fails in `value`.
      if (peek() == ']') {
        ++i_;
        return &a;
      }
      TreeValue* e = value(depth + 1);
      if (!e) return nullptr;
      a.elements.push_back(e);
      skip_gaps();
      if (peek() == ',') {
        ++i_;
      } else if (peek() != ']') {
        return nullptr;
      }
    }
  }

  TreeValue* inline_table(Position at, std::size_t depth) {
    if (depth > json::kMaxNesting) return nullptr;
    ++i_;
    TreeValue& t = make(Type::table, at);
    t.origin = TreeValue::Origin::inline_value;
    skip_blanks();
    if (peek() == '}') {
      ++i_;
      return &t;
    }
    // Only blanks are skipped between pairs, so a line break there fails. So does a trailing
    // comma, because `key_value` finds no key before the '}'.
    for (;;) {
      skip_blanks();
      if (!key_value(t, depth)) return nullptr;
      skip_blanks();
      if (peek() == '}') {
        ++i_;
        return &t;
      }
      if (peek() != ',') return nullptr;
      ++i_;
    }
  }

  std::string_view t_;
  TomlTree& tree_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  // `counted_column_` is the column of the byte at this offset, from which `here` goes on
  // counting.
  std::size_t counted_at_ = 0;
  std::uint32_t counted_column_ = 1;
};

std::optional<TomlTree> TomlTree::read(std::string_view text) {
  TomlTree tree;
  if (!TreeReader(text, tree).run()) return std::nullopt;
  // Moving the tree out hands over the deques' storage, so the pointers and key views between its
  // values still hold.
  return tree;
}

}  // namespace corvella::strict
