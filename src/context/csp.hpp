#pragma once
// The Content-Security-Policy of the program's pages.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::context {

struct CspDirective {
  std::string name;     // "script-src"
  std::string sources;  // "'self'"
};

// Directives in the order they are written into the header.
using CspPolicy = std::vector<CspDirective>;

// The header value for one HTML response: every directive of `policy`, with
// the script hashes joining script-src and "'nonce-<nonce>'" joining
// style-src. Directives the policy lacks are not invented.
std::string csp_header(const CspPolicy& policy, std::span<const std::string_view> global_script_hashes,
                       std::span<const std::string_view> page_script_hashes, std::string_view style_nonce);

}  // namespace corvella::context
