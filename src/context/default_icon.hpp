#pragma once
// The program's built-in window icon, for windows and the page's tray entry.

#include <cstdint>
#include <span>

namespace corvella::context {

inline constexpr int kDefaultIconSize = 32;

// 32 × 32 pixels, RGBA, rows top to bottom (4,096 bytes).
std::span<const std::uint8_t> default_window_icon();

}  // namespace corvella::context
