#include "common/unicode.hpp"

#include <gtest/gtest.h>

namespace corvella::common {
namespace {

TEST(Unicode, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A cut three-byte sequence is one replacement, not two.
      {"x\xE2\x82", "x\xEF\xBF\xBD"},
      // A surrogate encoded in UTF-8 is invalid byte by byte after its lead.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Unicode, WhiteSpaceTrimUsesTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("\t\u3000 a b\u00A0\n\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is no White_Space
  EXPECT_EQ(trim_white_space(" \u0085 "), "");
  EXPECT_EQ(trim_start_white_space("  x "), "x ");
  EXPECT_EQ(trim_end_white_space(" x\xFF  "), " x\xFF");
  EXPECT_TRUE(is_white_space(U'\u1680'));
  EXPECT_FALSE(is_white_space(U'\u180E'));
}

TEST(Unicode, FullLowerCasing) {
  EXPECT_EQ(to_lower_full("C:/Work/APP"), "c:/work/app");
  EXPECT_EQ(to_lower_full("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower_full("\u00C9T\u00C9"), "\u00E9t\u00E9");
}

TEST(Unicode, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("ab\u00E9"), 3u);
  EXPECT_EQ(utf16_length("\U0001F600x"), 3u);
}

}  // namespace
}  // namespace corvella::common
