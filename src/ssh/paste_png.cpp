#include "ssh/paste_png.hpp"

#include <png.h>

#include <cstring>
#include <limits>

namespace corvella::ssh {

std::expected<std::string, std::string> clipboard_image_to_png(const common::RgbaImage& image) {
  const std::uint64_t row = std::uint64_t{image.width} * 4;
  if (image.height != 0 && row > std::numeric_limits<std::uint64_t>::max() / image.height)
    return std::unexpected(std::string("invalid clipboard image data"));
  const std::uint64_t needed = row * image.height;
  if (needed > image.pixels.size() || (image.pixels.empty() && needed != 0))
    return std::unexpected(std::string("invalid clipboard image data"));
  // The simplified writer takes a signed row stride.
  if (row > static_cast<std::uint64_t>(std::numeric_limits<png_int_32>::max()))
    return std::unexpected(std::string("png encode: image too wide"));

  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // A first guess of the raw size plus the chunks' overhead fits all but
  // incompressible images; the writer then names the size it needs.
  std::string out(needed + 4096, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    png_alloc_size_t size = out.size();
    if (png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(),
                                  static_cast<png_int_32>(row), nullptr)) {
      out.resize(size);
      return out;
    }
    if (size <= out.size()) break;
    out.assign(size, '\0');
    png_image_free(&png);
    png.warning_or_error = 0;
    png.message[0] = '\0';
  }
  std::string text = png.message[0] != '\0' ? std::string(png.message) : std::string("encoder failed");
  png_image_free(&png);
  return std::unexpected("png encode: " + text);
}

}  // namespace corvella::ssh
