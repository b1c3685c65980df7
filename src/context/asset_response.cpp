/*
 * Turns a request path into a response by resolving the entry, decompressing it and, for HTML
 * only, adding a nonce and a policy header; the first failing step's error text is passed on
 * unchanged.
 */
#include "context/asset_response.hpp"

#include "context/style_nonce.hpp"

namespace corvella::context {

std::expected<AssetResponse, std::string> serve_asset(const EmbeddedAssets& assets, const CspPolicy& policy,
                                                      std::string_view request_path) {
  const auto entry = assets.resolve(request_path);
  if (!entry) return std::unexpected(entry.error());
  auto body = assets.read(**entry);
  if (!body) return std::unexpected(body.error());

  AssetResponse response{(*entry)->path, (*entry)->content_type, std::move(*body), {}};
  // The match is exact, so a type written with a charset suffix would skip both the nonce and the
  // policy.
  if (response.content_type != "text/html") return response;

  const auto nonce = new_style_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  response.body = with_style_nonce(response.body, *nonce);
  response.content_security_policy =
      csp_header(policy, assets.global_script_hashes(), (*entry)->script_hashes, *nonce);
  return response;
}

}  // namespace corvella::context
