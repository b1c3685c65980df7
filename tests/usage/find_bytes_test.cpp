#include "usage/find_bytes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace corvella::usage {
namespace {

// Every position in and around the vector blocks, against memmem.
TEST(FindBytes, AgreesWithMemmemAtEveryPosition) {
  const std::string needle = "\"usage\"";
  for (std::size_t size = 0; size < 70; ++size) {
    for (std::size_t at = 0; at + needle.size() <= size; ++at) {
      // Near misses before the real one: same first, middle and last bytes.
      std::string hay(size, 'x');
      if (at >= 8) hay.replace(0, 7, "\"xxaxx\"");
      hay.replace(at, needle.size(), needle);
      const char* got = find_bytes(hay.data(), hay.data() + hay.size(), needle);
      const void* want = memmem(hay.data(), hay.size(), needle.data(), needle.size());
      ASSERT_EQ(static_cast<const void*>(got), want) << "size " << size << " at " << at;
    }
    const std::string plain(size, '"');
    EXPECT_EQ(find_bytes(plain.data(), plain.data() + plain.size(), needle), nullptr);
  }
  const std::string s = "abc";
  EXPECT_EQ(find_bytes(s.data(), s.data() + 3, "c"), s.data() + 2);
  EXPECT_EQ(find_bytes(s.data(), s.data() + 3, ""), s.data());
}

}  // namespace
}  // namespace corvella::usage
