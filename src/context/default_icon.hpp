#pragma once
// The program's built-in icon, drawn rather than stored: the window icon,
// the page's tray entry and the icon theme sizes the package installs.

#include <cstdint>
#include <span>
#include <vector>

namespace corvella::context {

inline constexpr int kDefaultIconSize = 32;

// 32 × 32 pixels, RGBA, rows top to bottom (4,096 bytes).
std::span<const std::uint8_t> default_window_icon();

// The same drawing at `size` × `size` pixels (RGBA, rows top to bottom).
// Sizes above 32 are smoothed at their edges; 32 and below are drawn
// pixel for pixel like the window icon.
std::vector<std::uint8_t> draw_default_icon(int size);

}  // namespace corvella::context
