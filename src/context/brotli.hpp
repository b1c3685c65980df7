#pragma once
// Brotli decompression of one embedded file.

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace corvella::context {

// Decompresses `compressed`, which must yield exactly `size` bytes; anything
// else means a broken build and is an error, never a short or padded file.
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                                          std::size_t size);

}  // namespace corvella::context
