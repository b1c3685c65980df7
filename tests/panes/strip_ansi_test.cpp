#include "panes/strip_ansi.hpp"

#include <gtest/gtest.h>

namespace corvella::panes {
namespace {

TEST(StripAnsi, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\x1b[31mb", "ab"},
      {"ab\x1b[5G", "ab  "},
      {"x\x1b[3C", "x   "},
      {"\x1b[99999C", std::string(4096, ' ')},
      {"\x1b[0C", " "},
      {"\x1b]0;t\x1b\\ok", "ok"},
      {"\x1b]0;title\x07ok", "ok"},
      {"\x1b]0;a\x1b" "b\x07ok", "ok"},  // an ESC not followed by "\" stays in the string
      {"a\rb", "ab"},
      {"\x1b[2;10H", std::string(9, ' ')},
      {"\x1b[H", ""},
      {"abcdef\x1b[3G", "abcdef"},  // a column to the left writes nothing
      {"\x1b[31m\x1b[", ""},        // an unterminated CSI drops the rest
      {"31m", "31m"},
      {"\x1b(Bx", "Bx"},          // a three-byte form leaves its last byte
      {"\x1bPq\x1b\\z", "qz"},    // a DCS body stays
      {"tail\x1b", "tail"},
      {"\x1b]unterminated", ""},
      {"a\tb\nc", "a\tb\nc"},
      {"\x01\x07\x08", ""},
      {"\x7f", "\x7f"},
      {"\xc3\xa9\x1b[3G", "\xc3\xa9 "},     // continuation bytes take no column
      {"\x1b[ +3 C", "   "},                 // blanks and "+" around a parameter
      {"\x1b[?5C", " "},                     // a private marker counts as absent
      {"\x1b[-2C", " "},
      {"\x1b[18446744073709551616C", " "},  // overflow counts as absent
      {"\x1b[;5H", "    "},
      {"\x1b[5`", "    "},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << "input: " << c.in;
}

TEST(StripAnsi, ChunksAreStrippedApart) {
  EXPECT_EQ(strip_ansi("ok\x1b[") + strip_ansi("31mred"), "ok31mred");
}

}  // namespace
}  // namespace corvella::panes
