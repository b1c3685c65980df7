#pragma once
// What the window shell sends back when a web view asks the program's own
// origin for a path.

#include "context/csp.hpp"
#include "context/embedded_assets.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace corvella::context {

struct AssetResponse {
  std::string_view path;  // the entry that answered, after the fallbacks
  std::string_view content_type;
  std::string body;  // decompressed
  // The Content-Security-Policy header value; set for HTML pages only, each
  // with its own fresh style nonce, which the body's placeholder now holds.
  std::string content_security_policy;
};

std::expected<AssetResponse, std::string> serve_asset(const EmbeddedAssets& assets, const CspPolicy& policy,
                                                      std::string_view request_path);

}  // namespace corvella::context
