#include "common/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvella::base64 {

namespace {

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table(const char* alphabet) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table(kAlphabet);
constexpr auto kUrlDecode = make_decode_table(kUrlAlphabet);

// Encodes with `alphabet`; `pad` closes a short last group with "=".
void encode_with(std::string& out, std::string_view bytes, const char* alphabet, bool pad) {
  const std::size_t n = bytes.size();
  const std::size_t start = out.size();
  out.resize(start + (n + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    dst[0] = alphabet[v >> 18];
    dst[1] = alphabet[(v >> 12) & 63];
    dst[2] = alphabet[(v >> 6) & 63];
    dst[3] = alphabet[v & 63];
    dst += 4;
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{src[i]} << 16;
    if (rest == 2) v |= std::uint32_t{src[i + 1]} << 8;
    dst[0] = alphabet[v >> 18];
    dst[1] = alphabet[(v >> 12) & 63];
    dst[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
    if (!pad) out.resize(out.size() - (3 - rest));
  }
}

// Decodes groups of four symbols of which the last may hold two or three;
// every symbol was already checked against `table`.
std::expected<std::string, std::string> decode_groups(std::string_view text, std::size_t data_symbols,
                                                      const std::array<std::uint8_t, 256>& table) {
  std::string out(data_symbols / 4 * 3 + 2, '\0');
  char* dst = out.data();
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 4 <= data_symbols; i += 4) {
    const std::uint32_t v = (std::uint32_t{table[src[i]]} << 18) | (std::uint32_t{table[src[i + 1]]} << 12) |
                            (std::uint32_t{table[src[i + 2]]} << 6) | table[src[i + 3]];
    dst[0] = static_cast<char>(v >> 16);
    dst[1] = static_cast<char>(v >> 8);
    dst[2] = static_cast<char>(v);
    dst += 3;
  }
  if (const std::size_t symbols = data_symbols - i; symbols > 0) {
    std::uint32_t v = (std::uint32_t{table[src[i]]} << 18) | (std::uint32_t{table[src[i + 1]]} << 12);
    if (symbols == 3) v |= std::uint32_t{table[src[i + 2]]} << 6;
    *dst++ = static_cast<char>(v >> 16);
    if (symbols == 3) *dst++ = static_cast<char>(v >> 8);
    // Bits below the last whole byte must be zero, or two texts would decode
    // to the same bytes.
    if ((symbols == 2 && (v & 0xFFFF) != 0) || (symbols == 3 && (v & 0xFF) != 0))
      return std::unexpected(invalid_symbol(src[i + symbols - 1], i + symbols - 1) + " trailing bits are set");
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace

void encode_append(std::string& out, std::string_view bytes) {
  encode_with(out, bytes, kAlphabet, true);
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
      if (i + 2 < n || i % 4 < 2 || (i + 1 < n && text[i + 1] != '='))
        return std::unexpected(invalid_symbol(c, i));
      pad = n - i;
      break;
    }
    if (kDecode[c] == kInvalid) return std::unexpected(invalid_symbol(c, i));
  }
  if (n % 4 != 0) return std::unexpected(std::string("invalid padding"));

  return decode_groups(text, n - pad, kDecode);
}

std::string encode_url(std::string_view bytes) {
  std::string out;
  encode_with(out, bytes, kUrlAlphabet, false);
  return out;
}

std::expected<std::string, std::string> decode_url(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kUrlDecode[c] == kInvalid) return std::unexpected(invalid_symbol(c, i));
  }
  // A group of one symbol carries fewer than eight bits: no byte ends there.
  if (text.size() % 4 == 1) return std::unexpected(std::string("invalid length"));
  return decode_groups(text, text.size(), kUrlDecode);
}

}  // namespace corvella::base64
