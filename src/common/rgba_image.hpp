#pragma once
// Pixels as the clipboard hands them over and the PNG encoder takes them:
// 8-bit RGBA, red first, rows top to bottom without padding.

#include <cstdint>
#include <string>

namespace corvella::common {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // width * 4 * height bytes (more are ignored)
};

}  // namespace corvella::common
