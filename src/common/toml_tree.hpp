#pragma once
// A quick reader for the plain TOML the store file is written in: keys bare
// or in basic strings, basic strings, decimal integers and finite floats,
// booleans, inline arrays and tables, and table and array-of-tables
// headers. It builds its values in one arena and keeps each table's keys in
// the order of the text. Whatever it does not take on (comments, other
// string forms, dates, dotted keys, other number forms, numbers that are
// not finite, nesting beyond json::kMaxNesting, any error) makes it answer
// nothing, and the full TOML library reads the text instead: the library
// stays the one judge of what is malformed and the one author of its error
// texts.

#include "common/strict_read.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvella::strict {

struct TreeValue {
  // How a table or array came to be, which decides what a later header may
  // do with it.
  enum class Origin : std::uint8_t { value, implicit, header, inline_value, array_of_tables };

  Type type = Type::null;
  Origin origin = Origin::value;
  Position position;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
  std::string text;
  std::vector<const TreeValue*> elements;
  std::vector<std::pair<std::string_view, TreeValue*>> members;
  // Built once a table has many keys, so that checking a key for a
  // duplicate stays cheap.
  std::unique_ptr<std::unordered_map<std::string_view, TreeValue*>> index;
};

class TomlTree {
 public:
  // The tree of `text`, or nothing when the text is not in the plain form
  // this reader takes (see above).
  static std::optional<TomlTree> read(std::string_view text);

  TomlTree() = default;
  TomlTree(TomlTree&&) noexcept = default;
  TomlTree& operator=(TomlTree&&) noexcept = default;

  const TreeValue& root() const { return values_.front(); }

 private:
  friend class TreeReader;
  std::deque<TreeValue> values_;
  std::deque<std::string> keys_;
};

}  // namespace corvella::strict
