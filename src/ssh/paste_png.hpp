#pragma once
// A clipboard image as a PNG file in memory: 8-bit RGBA, not interlaced,
// no ancillary chunks.

#include "common/rgba_image.hpp"

#include <expected>
#include <string>

namespace corvella::ssh {

// The first width * 4 * height bytes of the image as PNG. Errors: "invalid
// clipboard image data" when the pixels are fewer than that (or the size
// overflows), "png encode: {}" with the encoder's text (zero dimensions
// among them).
std::expected<std::string, std::string> clipboard_image_to_png(const common::RgbaImage& image);

}  // namespace corvella::ssh
