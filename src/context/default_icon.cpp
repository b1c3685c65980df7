#include "context/default_icon.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvella::context {
namespace {

enum class Ink { none, ground, ring };

// A rounded square in the page's background colour with an open ring, the
// letter C, in the accent colour; (cx, cy) in the 32-unit design, from its centre.
Ink ink_at(double cx, double cy) {
  constexpr double half = kDefaultIconSize / 2.0;
  constexpr double corner = 7.0;
  // Distance outside the square's rounded inner core.
  const double qx = std::max(std::abs(cx) - (half - corner), 0.0);
  const double qy = std::max(std::abs(cy) - (half - corner), 0.0);
  if (std::hypot(qx, qy) > corner) return Ink::none;
  const double r = std::hypot(cx, cy);
  const double angle = std::atan2(cy, cx);
  return r >= 6.5 && r <= 10.5 && std::abs(angle) > std::numbers::pi / 4 ? Ink::ring : Ink::ground;
}

constexpr std::uint8_t kGround[3] = {0x09, 0x0b, 0x11};
constexpr std::uint8_t kRing[3] = {0x7a, 0xa2, 0xf7};

}  // namespace

std::vector<std::uint8_t> draw_default_icon(int size) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  const double unit = static_cast<double>(kDefaultIconSize) / size;  // design units per pixel
  const int n = size > kDefaultIconSize ? 4 : 1;                     // samples per axis
  constexpr double half = kDefaultIconSize / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int ground = 0, ring = 0;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const Ink ink = ink_at((x + (i + 0.5) / n) * unit - half, (y + (j + 0.5) / n) * unit - half);
          ground += ink == Ink::ground;
          ring += ink == Ink::ring;
        }
      const int inked = ground + ring;
      if (inked == 0) continue;
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>((ground * kGround[c] + ring * kRing[c] + inked / 2) / inked);
      p[3] = static_cast<std::uint8_t>((255 * inked + n * n / 2) / (n * n));
    }
  }
  return px;
}

std::span<const std::uint8_t> default_window_icon() {
  static const std::vector<std::uint8_t> icon = draw_default_icon(kDefaultIconSize);
  return icon;
}

}  // namespace corvella::context
