// Clipboard pixels as PNG: what decodes back, what the size check refuses,
// and what the encoder refuses.

#include "ssh/paste_png.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <optional>

namespace corvella::ssh {
namespace {

using ::testing::StartsWith;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

// The PNG read back as RGBA by libpng's own reader.
std::optional<Decoded> decode(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Four pixels, the last one fully transparent with its colour still set.
const std::string kFour(
    "\x10\x20\x30\xff"
    "\x40\x50\x60\x80"
    "\x70\x80\x90\x01"
    "\xa0\xb0\xc0\x00",
    16);

TEST(ClipboardImageToPng, DecodesToTheSamePixelsIgnoringBytesBeyondTheImage) {
  for (const std::string& pixels : {kFour, kFour + std::string("\x01\x02\x03\x04", 4)}) {
    auto png = clipboard_image_to_png({2, 2, pixels});
    ASSERT_TRUE(png.has_value()) << png.error();
    // IHDR: width, height, depth 8, colour type 6 (RGBA), not interlaced.
    ASSERT_GE(png->size(), 33u);
    EXPECT_EQ(png->substr(12, 4), "IHDR");
    EXPECT_EQ(png->substr(16, 13), std::string("\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0", 13));
    auto back = decode(*png);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->height, 2u);
    EXPECT_EQ(back->rgba, kFour);
  }
}

TEST(ClipboardImageToPng, RefusesShortOrEmptyDataAndZeroSizes) {
  struct Case {
    std::uint32_t width, height;
    std::string pixels;
    std::string error_start;
  };
  const Case cases[] = {
      {2, 2, kFour.substr(0, 15), "invalid clipboard image data"},
      {2, 2, "", "invalid clipboard image data"},
      {0xffffffffu, 0xffffffffu, kFour, "invalid clipboard image data"},
      {0, 5, "", "png encode: "},
      {3, 0, "", "png encode: "},
  };
  for (const Case& c : cases) {
    auto png = clipboard_image_to_png({c.width, c.height, c.pixels});
    ASSERT_FALSE(png.has_value()) << c.width << "x" << c.height;
    EXPECT_THAT(png.error(), StartsWith(c.error_start));
  }
}

}  // namespace
}  // namespace corvella::ssh
