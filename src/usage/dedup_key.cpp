/*
 * Builds a 64-bit key by laying a kind and a list of byte strings out in one buffer and hashing
 * it, with 0 kept to mean "no key".
 */
#include "usage/dedup_key.hpp"

#include "usage/siphash.hpp"

#include <string>

namespace corvella::usage {

namespace {

void append_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::uint64_t usage_dedup_key(std::uint8_t kind, std::initializer_list<std::string_view> parts) {
  const auto* p = parts.begin();
  const bool first_empty = parts.size() == 0 || p[0].empty();
  if (first_empty && (parts.size() < 2 || p[1].empty())) return 0;

  std::string bytes;
  std::size_t total = 16;
  for (auto part : parts) total += part.size() + 1;
  bytes.reserve(total);
  append_le64(bytes, kind);
  append_le64(bytes, parts.size());
  for (auto part : parts) {
    bytes.append(part);
    // The end mark keeps ("ab", "c") apart from ("a", "bc"), since 0xFF never occurs in valid
    // UTF-8.
    bytes.push_back('\xff');
  }
  const std::uint64_t h = siphash13(bytes);
  return h == 0 ? 1 : h;
}

}  // namespace corvella::usage
