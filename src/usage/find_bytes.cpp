/*
 * Searches for a byte string by testing 16 starting positions at once where SSE2 is built in.
 * Needles under three bytes, and the end of the buffer where a full block no longer fits, go to
 * memmem.
 */
#include "usage/find_bytes.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvella::usage {

const char* find_bytes(const char* from, const char* to, std::string_view needle) {
  const std::size_t n = needle.size();
  if (to < from || static_cast<std::size_t>(to - from) < n) return nullptr;
  if (n == 0) return from;
  const std::size_t size = static_cast<std::size_t>(to - from);
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 3) {
    // Blocks of 16 starting positions at a time: a position is a candidate
    // when its first, middle and last bytes match; candidates are then
    // compared whole.
    const std::size_t mid = n / 2;
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i middle = _mm_set1_epi8(needle[mid]);
    const __m128i last = _mm_set1_epi8(needle[n - 1]);
    // The farthest load ends at byte i + n + 14, so this bound keeps all three inside the buffer.
    // With n = 5 and size = 40, the blocks at 0 and 16 run, and starts from 32 on are left to
    // memmem.
    for (; i + n - 1 + 16 <= size; i += 16) {
      const char* p = from + i;
      const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
      const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + mid)), middle);
      const __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1)), last);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), c)));
      while (mask != 0) {
        // The lowest set bit is the earliest start, so the first full match is also the first
        // occurrence.
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(p + bit, needle.data(), n) == 0) return p + bit;
        mask &= mask - 1;
      }
    }
  }
#endif
  const void* hit = memmem(from + i, size - i, needle.data(), n);
  return static_cast<const char*>(hit);
}

}  // namespace corvella::usage
