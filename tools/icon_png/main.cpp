// icon_png OUT.png [SIZE]: writes the program's drawn icon as a PNG of SIZE
// pixels square (32 by default), for the icon theme folders the package
// installs.

#include "context/default_icon.hpp"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Draws the icon in memory, then has libpng encode it to the named file row by row. Bad arguments
// exit with 2; a file that can't be opened or an encoding error exits with 1.
int main(int argc, char** argv) {
  // Text that isn't a number becomes 0 in atoi, so the lower bound below rejects it.
  const int size = argc == 3 ? std::atoi(argv[2]) : corvella::context::kDefaultIconSize;
  if (argc < 2 || argc > 3 || size < 16 || size > 1024) {
    std::fprintf(stderr, "usage: icon_png OUT.png [SIZE 16..1024]\n");
    return 2;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(argv[1], "wb"), std::fclose);
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // With no error handler installed, libpng reports later failures by jumping back here.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fprintf(stderr, "icon_png: could not encode %s\n", argv[1]);
    return 1;
  }
  const auto pixels = corvella::context::draw_default_icon(size);
  png_init_io(png, out.get());
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed at four bytes a pixel: at size 32, row 1 starts at byte 128.
  for (int y = 0; y < size; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<std::size_t>(y) * size * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}
