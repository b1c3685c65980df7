/*
 * Writes a policy as one header value, separating directives with "; " and adding the per-response
 * sources to two of them.
 */
#include "context/csp.hpp"

namespace corvella::context {

std::string csp_header(const CspPolicy& policy, std::span<const std::string_view> global_script_hashes,
                       std::span<const std::string_view> page_script_hashes, std::string_view style_nonce) {
  std::string header;
  for (const auto& directive : policy) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    header += ' ';
    header += directive.sources;
    // Names are compared whole, so style-src-elem and style-src-attr pass through as written.
    if (directive.name == "script-src") {
      for (const auto hashes : {global_script_hashes, page_script_hashes}) {
        for (const auto hash : hashes) {
          header += ' ';
          header += hash;
        }
      }
    } else if (directive.name == "style-src") {
      // With nonce abc, "style-src 'self'" becomes "style-src 'self' 'nonce-abc'".
      header += " 'nonce-";
      header += style_nonce;
      header += '\'';
    }
  }
  return header;
}

}  // namespace corvella::context
