#pragma once
// A fast search for a short byte string in a large buffer: vectorised where
// the processor allows, since the log readers look for one key through
// hundreds of megabytes.

#include <string_view>

namespace corvella::usage {

// The first occurrence of `needle` in [from, to), or null.
const char* find_bytes(const char* from, const char* to, std::string_view needle);

}  // namespace corvella::usage
