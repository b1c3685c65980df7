// The LAN channel's lines: which carry a letter, how received bytes are cut
// into lines, and where the unfinished rest becomes too large.

#include "peer/transport/lan_lines.hpp"

#include "common/sorted_json.hpp"

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

TEST(LanLines, OnlyAnLAndASpaceBeforeExactlyOneJsonValueMakeALetter) {
  struct Case {
    const char* line;
    const char* letter;  // sorted JSON, or null for no letter
  };
  const Case cases[] = {
      {R"(L {"k":"req","id":"a"})", R"({"id":"a","k":"req"})"},
      {"L  \t{\"a\":1}\r", R"({"a":1})"},  // a CR left by CR LF is white space
      {"L 7", "7"},
      {R"(L "text")", R"("text")"},
      {"L [1,2]", "[1,2]"},
      {"H", nullptr},
      {"", nullptr},
      {"L", nullptr},
      {"L ", nullptr},
      {R"(l {"a":1})", nullptr},
      {R"(L{"a":1})", nullptr},
      {R"(L {"a":)", nullptr},
      {R"(L {"a":1} {"b":2})", nullptr},
      {R"(L {"a":1} x)", nullptr},
  };
  for (const auto& c : cases) {
    auto letter = lan_letter_of(c.line);
    if (!c.letter) {
      EXPECT_FALSE(letter.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(letter.has_value()) << c.line;
    EXPECT_EQ(json::to_sorted_string(*letter), c.letter) << c.line;
  }
}

TEST(LanLines, BytesAreCutAtLineFeedsWhereverTheChunksEnd) {
  LanLineBuffer buffer;
  EXPECT_TRUE(buffer.feed("L {\"a\"").empty());
  EXPECT_EQ(buffer.feed(":1}\r\nH\n\nL "), (std::vector<std::string>{"L {\"a\":1}\r", "H", ""}));
  EXPECT_EQ(buffer.feed("\"\xff\"\n"), (std::vector<std::string>{"L \"\xEF\xBF\xBD\""}));
}

TEST(LanLines, TheUnfinishedRestMayReachTheCapButNotPassIt) {
  LanLineBuffer buffer;
  const std::string big(kLanLineCap - 1, 'x');
  EXPECT_TRUE(buffer.feed(big).empty());
  EXPECT_FALSE(buffer.over_cap());
  buffer.feed("y");
  EXPECT_FALSE(buffer.over_cap());
  buffer.feed("z");
  EXPECT_TRUE(buffer.over_cap());
  // A line that ends in time is taken whole, and the rest starts afresh.
  auto lines = buffer.feed("\nL 1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kLanLineCap + 1);
  EXPECT_FALSE(buffer.over_cap());
}

}  // namespace
}  // namespace corvella::peer
