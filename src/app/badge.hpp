#pragma once
// The waiting-agents badge: an orange dot, fully opaque out to radius 14
// and fading to nothing over one pixel, on a 32 × 32 RGBA image.

#include <array>
#include <cstdint>

namespace corvella::app {

inline constexpr int kBadgeSize = 32;
using BadgePixels = std::array<std::uint8_t, kBadgeSize * kBadgeSize * 4>;

// Rows top to bottom, colour 0xFF 0xA5 0x28 in every pixel (not
// premultiplied), only the alpha varying.
const BadgePixels& badge_pixels();

}  // namespace corvella::app
