/*
 * Checks two small pure pieces of the desktop shell: the pixels of the badge dot, and the
 * translation of a written shortcut into the form used for grabbing keys. The badge is sampled at
 * chosen points and then counted as a whole, while shortcuts run through one table of accepted and
 * one of rejected spellings.
 */
#include "app/accelerator.hpp"
#include "app/badge.hpp"

#include <gtest/gtest.h>

namespace corvella::app {
namespace {

int alpha(int row, int col) {
  return badge_pixels()[static_cast<std::size_t>((row * kBadgeSize + col) * 4 + 3)];
}

TEST(Badge, DotPixels) {
  struct Px {
    int row, col, alpha;
  };
  // d is the distance from the centre (15.5, 15.5). The edge fades between 14 and 15: at (16, 30),
  // 255 × (15 − 14.51) gives about 125.
  const Px cases[] = {
      {16, 16, 255},  // d ≈ 0.71
      {16, 29, 255},  // d ≈ 13.51
      {16, 30, 125},  // d ≈ 14.51
      {16, 31, 0},    // d = 15.5
      {0, 0, 0},     {0, 31, 0}, {31, 0, 0}, {31, 31, 0},
  };
  for (const auto& p : cases) EXPECT_EQ(alpha(p.row, p.col), p.alpha) << p.row << "," << p.col;
  // The totals catch a changed pixel that the samples above miss. The colour is checked on
  // transparent pixels too.
  int opaque = 0, partial = 0;
  for (std::size_t i = 0; i < badge_pixels().size(); i += 4) {
    EXPECT_EQ(badge_pixels()[i], 0xFF);
    EXPECT_EQ(badge_pixels()[i + 1], 0xA5);
    EXPECT_EQ(badge_pixels()[i + 2], 0x28);
    int a = badge_pixels()[i + 3];
    opaque += a == 255;
    partial += a > 0 && a < 255;
  }
  EXPECT_EQ(opaque, 616);
  EXPECT_EQ(partial, 100);
}

TEST(Accelerator, Table) {
  const std::pair<const char*, const char*> good[] = {
      {"Control+Alt+T", "<Control><Alt>T"},
      {"Control+Alt+Space", "<Control><Alt>space"},
      {"F12", "F12"},
      {"F9", "F9"},
      {"ctrl+shift+k", "<Control><Shift>K"},
      {"CommandOrControl+Alt+1", "<Control><Alt>1"},
      {"Super+Enter", "<Super>Return"},
      {"Alt+PageDown", "<Alt>Page_Down"},
  };
  for (auto [in, out] : good) {
    auto r = accelerator_to_grab(in);
    ASSERT_TRUE(r.has_value()) << in << ": " << r.error();
    EXPECT_EQ(*r, out) << in;
  }
  // The part after the last plus is taken as the key, so Alt is refused in that place although it
  // is a valid modifier elsewhere.
  const std::pair<const char*, const char*> bad[] = {
      {"Control+Alt", "`Alt` is a modifier, not a key"},
      {"Control+", "no key after the modifiers"},
      {"Hyper+T", "unknown modifier `Hyper`"},
      {"Control+Control+T", "modifier `Control` given twice"},
      {"Control+F25", "unknown key `F25`"},
      {"Control+TT", "unknown key `TT`"},
      {"", "no key after the modifiers"},
  };
  for (auto [in, err] : bad) {
    auto r = accelerator_to_grab(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error(), err) << in;
  }
}

}  // namespace
}  // namespace corvella::app
