/*
 * Hashes a byte string with a 128-bit key: full 8-byte blocks are mixed into four words, then a
 * last block that carries the length, then the finishing rounds.
 */
#include "usage/siphash.hpp"

#include <bit>
#include <cstring>

namespace corvella::usage {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// Built byte by byte, so the value is the same on any byte order and p needs no alignment.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds,
                      int d_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // For 19 bytes this takes two blocks and leaves i at 16, with 3 bytes for the tail.
  for (; i + 8 <= n; i += 8) s.absorb(load_le64(p + i), c_rounds);

  // Last block: the remaining bytes, zero padding, and the length's low
  // byte in the top position.
  unsigned char tail[8] = {};
  std::memcpy(tail, p + i, n - i);
  // At most 7 bytes remain, so this position is free. Lengths divisible by 8, zero included, still
  // get this block.
  tail[7] = static_cast<unsigned char>(n & 0xff);
  s.absorb(load_le64(tail), c_rounds);

  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace corvella::usage
