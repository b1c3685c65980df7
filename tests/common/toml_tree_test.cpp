// The quick TOML reader against the TOML library on the same texts: every
// value it takes reads the same through the record readers' view (type,
// value, position, the order of keys), and whatever it does not take it
// leaves to the library whole.

#include "common/json.hpp"
#include "common/strict_read.hpp"
#include "common/toml_tree.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>

namespace corvella::strict {
namespace {

// Everything the record readers can see of a value, as one text.
void dump(const Node& n, std::string& out) {
  // The position leads each value, nested ones included, so two readings of equal values still
  // differ if one places a value a column off.
  const Position p = n.position();
  out += fmt::format("@{}:{} ", p.line, p.column);
  switch (n.type()) {
    case Type::array:
      out += "[";
      // Brackets and a comma after each element keep the shape in the text: [4, [5]] cannot come
      // out the same as [4, 5].
      for (std::size_t i = 0; i < n.size(); ++i) {
        dump(n.at(i), out);
        out += ",";
      }
      out += "]";
      return;
    case Type::table:
      out += "{";
      // Members are written in the order the view yields them, without sorting, so a reader that
      // reordered z, y, a would fail. The quoted form of the key keeps an empty key visible as ""
      // and stops a key with a quote or an equals sign from blurring into its value.
      for (const auto& m : n.members()) {
        out += fmt::format("{:?}=", std::string(m.key));
        dump(m.value, out);
        out += ",";
      }
      out += "}";
      return;
    // Hexadecimal digits give the double exactly, and the sign of -0.0 survives, which a
    // comparison by == would miss. The word in front keeps 1.0 apart from the integer 1.
    case Type::floating: out += fmt::format("float {:a}", n.number()); return;
    default: out += n.describe(); return;
  }
}

// The view is made from a pointer to the local table, so the text is finished while the table
// still lives.
std::string library_reading(const std::string& text) {
  const toml::table t = toml::parse(text);
  std::string out;
  dump(Node::of_toml(static_cast<const toml::node*>(&t)), out);
  return out;
}

TEST(TomlTreeTest, ReadsWhatItTakesAsTheLibraryDoes) {
  // The integers reach both ends of the signed 64-bit range, and f7 is the largest finite double.
  // Some headers return to a table that an earlier one made only in passing: [a.b.c] makes a and
  // a.b, then [a.d] and [a.b.e] add to them. The texts for servers and many are each two adjacent
  // literals joined into one; a comma between the halves would make two cases.
  const std::string cases[] = {
      "",
      "version = 4\nname = \"x\"\n",
      "a = true\nb = false\nc = -12\nd = 9223372036854775807\ne = -9223372036854775808\nf = +7\ng = 0\n",
      "f1 = 1.0\nf2 = -0.0\nf3 = 1.7e12\nf4 = 6.02E-23\nf5 = 1e5\nf6 = 0.1\nf7 = 1.7976931348623157e308\n",
      "s = \"tab\\there \\\"quoted\\\" back\\\\slash \\u00e9 \\U0001F600 \\b\\f\\n\\r\"\n",
      "\"quoted key\" = 1\n\"\" = 2\n\"é\" = \"ünïcödé\"\nafter = \"ü\"\n",
      "pinned = [\n    \"a\",\n    \"b\",\n]\nempty = []\none = [\"x\"]\nmixed = [1, \"two\", 3.0, [4, [5]], {}]\n",
      "t = { a = 1, b = \"two\", c = { d = [1, 2] } }\ne = {}\n",
      "\t  spaced\t=\t1   \n\n\n[table]   \nkey = \"v\"\n",
      "[settings]\ntheme = \"dark\"\n\n[settings.keys]\n\"ctrl+k\" = \"palette\"\n\n[other]\nx = 1\n",
      "[[servers]]\nid = \"1\"\ntags = [\"a\", \"b\"]\n\n[servers.env]\nLANG = \"C\"\n\n[[servers.forwards]]\n"
      "port = 80\n\n[[servers]]\nid = \"2\"\n\n[[servers.forwards]]\nport = 81\n[[servers.forwards]]\nport = 82\n",
      "[a.b.c]\nx = 1\n[a.d]\ny = 2\n[a.b.e]\nz = 3\n",
      "[[ws]]\n[ws.tabs.layout]\ntype = \"split\"\n[ws.tabs.layout.a]\nid = \"p\"\n",
      "z = 1\ny = 2\na = 3\n[m]\nq = 1\nb = 2\n",
      "crlf = 1\r\n[t]\r\nv = \"x\"\r\narr = [\r\n  1,\r\n]\r\n",
      "many = { k0 = 0, k1 = 1, k2 = 2, k3 = 3, k4 = 4, k5 = 5, k6 = 6, k7 = 7, k8 = 8, k9 = 9, "
      "k10 = 10, k11 = 11, k12 = 12, k13 = 13, k14 = 14, k15 = 15, k16 = 16, k17 = 17, k18 = 18 }\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const auto tree = TomlTree::read(text);
    // The next lines dereference the tree, so a refused text has to end the test here.
    ASSERT_TRUE(tree.has_value());
    std::string ours;
    dump(Node::of_tree(&tree->root()), ours);
    EXPECT_EQ(ours, library_reading(text));
  }
}

TEST(TomlTreeTest, LeavesToTheLibraryWhatItDoesNotTake) {
  // The brackets balance, so it is the depth that is refused and not the syntax. With a limit of 3
  // this would be [[[]]].
  const std::string deep = std::string(json::kMaxNesting, '[') + std::string(json::kMaxNesting, ']');
  // The byte order mark stands in a literal of its own because a hex escape takes every hex digit
  // after it: joined, \xBF would swallow the a of the key. In \xC3\x28 the second byte is a plain
  // parenthesis, so the lead byte has no continuation.
  const std::string cases[] = {
      // Valid TOML in forms it does not read.
      "a = 1 # comment\n",
      "# comment\na = 1\n",
      "s = 'literal'\n",
      "s = \"\"\"multi\nline\"\"\"\n",
      "d = 1979-05-27\n",
      "t = 07:32:00\n",
      "h = 0xff\n",
      "u = 1_000\n",
      "i = inf\n",
      "n = -nan\n",
      "a.b = 1\n",
      "'lit' = 1\n",
      "\xEF\xBB\xBF" "a = 1\n",
      "[a.b]\nx = 1\n[a]\ny = 2\n",
      "a = [\n  1, # one\n]\n",
      "t = {\n a = 1 }\n",
      // Not TOML at all: the library's error is the one told.
      "a = 1\na = 2\n",
      "[t]\n[t]\n",
      "a = 1\n[a]\n",
      "a = []\n[[a]]\n",
      "x = 01\n",
      "x = 1.\n",
      "x = 99999999999999999999\n",
      "s = \"bad \\q escape\"\n",
      "s = \"\\uD800\"\n",
      "s = \"raw \x01 control\"\n",
      "s = \"\xC3\x28\"\n",
      "a = 1\rb = 2\n",
      "a = 1 b = 2\n",
      "a = { b = 1, }\n",
      "x = " + deep + "\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Only the refusal is checked, and nothing is read from the result, so the loop can go on and
    // report each text wrongly taken.
    EXPECT_FALSE(TomlTree::read(text).has_value());
  }
}

}  // namespace
}  // namespace corvella::strict
