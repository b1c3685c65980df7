/*
 * Compresses a whole buffer in one Brotli call, with the encoder mode chosen from the file kind,
 * and returns either the compressed bytes or an error text.
 */
#include "compress.hpp"

#include <brotli/encode.h>

namespace corvella::embed {

std::expected<std::string, std::string> brotli_compress(std::string_view bytes, FileKind kind, int quality) {
  const BrotliEncoderMode mode = kind == FileKind::text   ? BROTLI_MODE_TEXT
                                 : kind == FileKind::font ? BROTLI_MODE_FONT
                                                          : BROTLI_MODE_GENERIC;
  // Brotli's worst-case bound is 0 when it would not fit in a size_t.
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) return std::unexpected("file too large to compress");
  std::string out(capacity, '\0');
  // `capacity` goes in as the room in `out` and comes back as the bytes written.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &capacity,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::unexpected("Brotli compression failed");
  }
  out.resize(capacity);
  return out;
}

}  // namespace corvella::embed
