/*
 * Checks the text helpers on fixed inputs: clipping, spotting decorative screen lines, trimming
 * blank ends, finding lines new since an earlier screen, and telling acting ops from the rest.
 */
#include "coord/text_rules.hpp"

#include <gtest/gtest.h>

namespace corvella::coord {
namespace {

TEST(ClipText, OneLineAndAtMost400Characters) {
  // \r and \n each become a space, so a CRLF leaves two.
  EXPECT_EQ(clip_text("a\r\nb\nc"), "a  b c");
  std::string hangul;
  for (int i = 0; i < 1000; ++i) hangul += "가";
  const std::string clipped = clip_text(hangul);
  std::string want;
  for (int i = 0; i < 400; ++i) want += "가";
  // The limit counts characters, not bytes: 400 of these take 1200 bytes in UTF-8. The ellipsis
  // comes on top, making 401 characters.
  EXPECT_EQ(clipped, want + "…");
  EXPECT_EQ(clip_text(std::string(400, 'a')), std::string(400, 'a'));
}

TEST(IsRuleLine, Table) {
  const std::string box20 = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "─";
    return s;
  }();
  struct Case {
    std::string line;
    bool rule;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"------ ====", true},
      {"─────", true},
      {"│ > │", false},               // too few box-drawing characters
      {box20 + " > " + box20, true},  // an agent's empty input box
      {box20 + " ❯ " + box20, true},
      {box20 + " ab " + box20, false},
      {"some text", false},
      {"- item", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rule_line(c.line), c.rule) << c.line;
}

TEST(TrimBlankLines, EndsOnly) {
  // A line of spaces counts as blank; the empty line between "a" and "b" stays.
  EXPECT_EQ(trim_blank_lines({"", " ", "a", "", "b", "  "}), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(trim_blank_lines({" ", ""}).empty());
}

TEST(NewLinesSince, LinesAddedAtTheEndOrInTheMiddle) {
  using V = std::vector<std::string>;
  EXPECT_EQ(new_lines_since({"a", "b"}, {"a", "b", "c"}), (V{"c"}));
  EXPECT_EQ(new_lines_since({"a", "b", "c"}, {"b", "c", "d", "e"}), (V{"d", "e"}));  // a scrolled off
  // The insert shifts x and z down a row; comparing by index would wrongly return y, x, z.
  EXPECT_EQ(new_lines_since({"a", "x", "z"}, {"a", "y", "x", "z"}), (V{"y"}));
  EXPECT_EQ(new_lines_since({}, {"a"}), (V{"a"}));
  EXPECT_EQ(new_lines_since({"a"}, {"a"}), (V{}));
}

TEST(IsActingOp, TheTwelve) {
  for (auto op : {"ask", "app", "send", "link", "spawn", "close", "fetch", "prompt", "notify", "update",
                  "broadcast", "open-project"})
    EXPECT_TRUE(is_acting_op(op)) << op;
  // Matching is case-sensitive: "prompt" acts, "Prompt" does not.
  for (auto op : {"read", "list", "wait", "result", "", "Prompt"}) EXPECT_FALSE(is_acting_op(op)) << op;
}

}  // namespace
}  // namespace corvella::coord
