#pragma once
// Secret random bytes from the system: getrandom, else /dev/urandom, else a
// clear error instead of a weak fallback.

#include <expected>
#include <span>
#include <string>

namespace corvella::common {

// Fills `out`, or answers "no randomness: " and why.
std::expected<void, std::string> fill_random(std::span<unsigned char> out);

}  // namespace corvella::common
