#include "app/badge.hpp"

#include <algorithm>
#include <cmath>

namespace corvella::app {

const BadgePixels& badge_pixels() {
  static const BadgePixels pixels = [] {
    BadgePixels p{};
    for (int y = 0; y < kBadgeSize; ++y)
      for (int x = 0; x < kBadgeSize; ++x) {
        // Single precision, as the dot is specified: the alpha of the rim
        // pixels depends on it.
        float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
        float d = std::sqrt(dx * dx + dy * dy);
        float coverage = std::min(1.0f, std::max(0.0f, (14.0f - d) + 1.0f));
        std::uint8_t* px = &p[static_cast<std::size_t>((y * kBadgeSize + x) * 4)];
        px[0] = 0xFF;
        px[1] = 0xA5;
        px[2] = 0x28;
        px[3] = static_cast<std::uint8_t>(coverage * 255.0f);
      }
    return p;
  }();
  return pixels;
}

}  // namespace corvella::app
