#pragma once
// SipHash with a chosen number of compression and finalisation rounds.
// The de-duplication keys use SipHash-1-3 with both keys zero; libsodium
// only ships the 2-4 variant, so it is written here.

#include <cstdint>
#include <string_view>

namespace corvella::usage {

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

inline std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  return siphash(bytes, k0, k1, 1, 3);
}

}  // namespace corvella::usage
