#include "context/default_icon.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace corvella::context {
namespace {

using Pixels = std::array<std::uint8_t, kDefaultIconSize * kDefaultIconSize * 4>;

// A rounded square in the page's background colour with an open ring, the
// letter C, in the accent colour.
Pixels draw_icon() {
  Pixels px{};
  constexpr double half = kDefaultIconSize / 2.0;
  constexpr double corner = 7.0;
  for (int y = 0; y < kDefaultIconSize; ++y) {
    for (int x = 0; x < kDefaultIconSize; ++x) {
      const double cx = x + 0.5 - half;
      const double cy = y + 0.5 - half;
      // Distance outside the square's rounded inner core.
      const double qx = std::max(std::abs(cx) - (half - corner), 0.0);
      const double qy = std::max(std::abs(cy) - (half - corner), 0.0);
      if (std::hypot(qx, qy) > corner) continue;

      std::uint8_t* p = &px[static_cast<std::size_t>((y * kDefaultIconSize + x) * 4)];
      const double r = std::hypot(cx, cy);
      const double angle = std::atan2(cy, cx);
      const bool ring = r >= 6.5 && r <= 10.5 && std::abs(angle) > std::numbers::pi / 4;
      if (ring) {
        p[0] = 0x7a, p[1] = 0xa2, p[2] = 0xf7;
      } else {
        p[0] = 0x09, p[1] = 0x0b, p[2] = 0x11;
      }
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

std::span<const std::uint8_t> default_window_icon() {
  static const Pixels icon = draw_icon();
  return icon;
}

}  // namespace corvella::context
