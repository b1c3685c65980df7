#pragma once
// Keys that let one message copied into several logs count once.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace corvella::usage {

// 0 (no key) when the first part is empty and there is no second part or
// it is empty too. Otherwise SipHash-1-3 (keys zero) over: the kind and the
// number of parts as 8-byte little-endian numbers, then each part's bytes
// followed by 0xFF; a hash of 0 becomes 1.
std::uint64_t usage_dedup_key(std::uint8_t kind, std::initializer_list<std::string_view> parts);

}  // namespace corvella::usage
