#pragma once
// Standard base64 (RFC 4648 section 4 alphabet, "=" padding), and the URL
// alphabet of section 5 without padding for texts that travel in links.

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

// The URL alphabet ("-" and "_" for "+" and "/"), no padding.
std::string encode_url(std::string_view bytes);

// Strict decoding of the unpadded URL form: only its alphabet ("=" is
// refused wherever it stands), no length that leaves a lone symbol, and no
// set bits left over in the last symbol.
std::expected<std::string, std::string> decode_url(std::string_view text);

}  // namespace corvella::base64
