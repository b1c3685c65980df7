#pragma once
// The per-response nonce that lets the entry page's own <style> element in.

#include <expected>
#include <string>
#include <string_view>

namespace corvella::context {

// What the front-end's HTML writes as the value of its style element's nonce
// attribute; each HTML response replaces it with a fresh nonce. It must not
// appear inside inline scripts, whose hashes are taken before the swap.
inline constexpr std::string_view kStyleNoncePlaceholder = "__CORVELLA_STYLE_NONCE__";

// 144 random bits as 24 base64 characters (no padding).
std::expected<std::string, std::string> new_style_nonce();

// `html` with every placeholder replaced by `nonce`.
std::string with_style_nonce(std::string_view html, std::string_view nonce);

}  // namespace corvella::context
