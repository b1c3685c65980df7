#include "context/style_nonce.hpp"

#include <sodium.h>

#include <array>

namespace corvella::context {

std::expected<std::string, std::string> new_style_nonce() {
  // sodium_init is idempotent and thread-safe; it fails only when the
  // system's random source cannot be opened, and a guessable nonce is worse
  // than a failed page load.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return std::unexpected("no random source for the page's style nonce");
  std::array<unsigned char, 18> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(18, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return text.data();
}

std::string with_style_nonce(std::string_view html, std::string_view nonce) {
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  for (auto hit = html.find(kStyleNoncePlaceholder); hit != std::string_view::npos;
       hit = html.find(kStyleNoncePlaceholder, at)) {
    out.append(html, at, hit - at);
    out += nonce;
    at = hit + kStyleNoncePlaceholder.size();
  }
  out.append(html, at);
  return out;
}

}  // namespace corvella::context
