#pragma once
// Standard base64 (RFC 4648 section 4 alphabet, "=" padding).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace corvella::base64 {

// Appends the padded encoding of `bytes` to `out`.
void encode_append(std::string& out, std::string_view bytes);
std::string encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, padding required and
// canonical, no white space, and no set bits left over in the last symbol.
// The error text names the fault and its offset.
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace corvella::base64
