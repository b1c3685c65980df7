/*
 * Joins the built-in configuration with a lookup over the caller's asset table.
 */
#include "context/app_context.hpp"

namespace corvella::context {

AppContext generate_context(const AssetTable& assets) {
  return {app_config(), EmbeddedAssets(assets)};
}

}  // namespace corvella::context
