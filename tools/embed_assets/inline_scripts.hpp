#pragma once
// Finds the inline scripts of an HTML page, so that the page's
// Content-Security-Policy can allow exactly those by hash.

#include <string>
#include <string_view>
#include <vector>

namespace corvella::embed {

// The text of every <script> element without a src attribute, in document
// order, byte for byte as it stands between the start and end tags (that is
// what the browser hashes). Scripts inside comments are skipped; an
// unterminated script runs to the end of the page, as browsers read it.
std::vector<std::string_view> inline_scripts(std::string_view html);

// The CSP source that allows `script`: "'sha256-" + base64 digest + "'".
std::string csp_hash_source(std::string_view script);

}  // namespace corvella::embed
