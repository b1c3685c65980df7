#include "common/base64.hpp"

#include <array>
#include <cstdint>

namespace corvella::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

void encode_append(std::string& out, std::string_view bytes) {
  const std::size_t n = bytes.size();
  const std::size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
    dst += 4;
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{src[i]} << 16;
    if (rest == 2) v |= std::uint32_t{src[i + 1]} << 8;
    dst[0] = kAlphabet[v >> 18];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

std::string encode(std::string_view bytes) {
  std::string out;
  encode_append(out, bytes);
  return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
  const std::size_t n = text.size();
  // Every symbol is checked first, so the first bad one is the one named.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // Padding may only close the last group, one or two symbols long.
      if (i + 2 < n || i % 4 < 2 || (i + 1 < n && text[i + 1] != '=')) return std::unexpected(invalid_symbol(c, i));
      pad = n - i;
      break;
    }
    if (kDecode[c] == kInvalid) return std::unexpected(invalid_symbol(c, i));
  }
  if (n % 4 != 0) return std::unexpected(std::string("invalid padding"));

  std::string out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    const std::size_t symbols = i + 4 == n ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
      v = (v << 6) | (k < symbols ? kDecode[static_cast<unsigned char>(text[i + k])] : 0);
    out.push_back(static_cast<char>(v >> 16));
    if (symbols > 2) out.push_back(static_cast<char>(v >> 8));
    if (symbols > 3) out.push_back(static_cast<char>(v));
    // Bits below the last whole byte must be zero, or two texts would decode
    // to the same bytes.
    if ((symbols == 2 && (v & 0xFFFF) != 0) || (symbols == 3 && (v & 0xFF) != 0))
      return std::unexpected(invalid_symbol(static_cast<unsigned char>(text[i + symbols - 1]), i + symbols - 1) +
                             " trailing bits are set");
  }
  return out;
}

}  // namespace corvella::base64
