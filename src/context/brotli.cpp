/*
 * Decompresses one Brotli stream in a single call into a buffer of the recorded size and reports
 * any mismatch as an error text.
 */
#include "context/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace corvella::context {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed,
                                                          std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("out of memory for the Brotli decoder");

  // The buffer never grows, so its size is the decoder's output limit: a stream of 120 bytes
  // recorded as 100 ends in NEEDS_MORE_OUTPUT.
  std::string out(size, '\0');
  std::size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<uint8_t*>(out.data());
  const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Success only says that the stream ended. With 100 bytes recorded and 90 written,
      // available_out is still 10 and the result is refused.
      if (available_out != 0) return std::unexpected("Brotli data is shorter than its recorded size");
      if (available_in != 0) return std::unexpected("Brotli data has trailing bytes");
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return std::unexpected("Brotli data is longer than its recorded size");
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return std::unexpected("Brotli data is truncated");
    case BROTLI_DECODER_RESULT_ERROR:
      break;
  }
  return std::unexpected(std::string("Brotli data is corrupt: ") +
                         BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
}

}  // namespace corvella::context
