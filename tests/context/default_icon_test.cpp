// The drawn icon at the theme's sizes.

#include "context/default_icon.hpp"

#include <gtest/gtest.h>

namespace corvella::context {
namespace {

struct Pixel {
  int r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// Takes a position as fractions of the edge, so one call names the same spot at each size. Both
// fractions must be below 1. Pixels lie row by row, four bytes each: at size 256, (8.0 / 32, 0.5)
// is x 64, y 128, and its bytes start at (128 * 256 + 64) * 4 = 131328.
Pixel at(const std::vector<std::uint8_t>& px, int size, double fx, double fy) {
  const int x = static_cast<int>(fx * size), y = static_cast<int>(fy * size);
  const auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultIcon, EverySizeShowsTheSameDrawing) {
  const Pixel ground{0x09, 0x0b, 0x11, 255}, ring{0x7a, 0xa2, 0xf7, 255}, clear{0, 0, 0, 0};
  for (int size : {32, 128, 256}) {
    const auto px = draw_default_icon(size);
    // This must stop the test on a wrong size, since at() indexes the buffer unchecked.
    ASSERT_EQ(px.size(), static_cast<std::size_t>(size) * size * 4) << size;
    EXPECT_EQ(at(px, size, 0, 0), clear) << size << ": the rounded corner";
    EXPECT_EQ(at(px, size, 0.5, 0.5), ground) << size << ": the centre";
    EXPECT_EQ(at(px, size, 8.0 / 32, 0.5), ring) << size << ": the C's back";
    EXPECT_EQ(at(px, size, 24.0 / 32, 0.5), ground) << size << ": the C's opening";
  }
}

TEST(DefaultIcon, LargeSizesAreSmoothedAndTheWindowIconIsNot) {
  const auto partial = [](const std::vector<std::uint8_t>& px) {
    int n = 0;
    // Starts at byte 3 and steps by 4 to visit alpha alone, counting pixels that are neither clear
    // nor opaque.
    for (std::size_t i = 3; i < px.size(); i += 4) n += px[i] != 0 && px[i] != 255;
    return n;
  };
  EXPECT_EQ(partial(draw_default_icon(32)), 0);
  EXPECT_GT(partial(draw_default_icon(256)), 0);
  const auto window = default_window_icon();
  EXPECT_EQ(std::vector<std::uint8_t>(window.begin(), window.end()), draw_default_icon(kDefaultIconSize));
}

}  // namespace
}  // namespace corvella::context
