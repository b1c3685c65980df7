#pragma once
// The application context: the built-in configuration and the embedded
// front-end, made once at start-up and read-only afterwards (any thread may
// read it). The window permissions are constant and answered by allowed().

#include "context/app_config.hpp"
#include "context/asset_response.hpp"
#include "context/asset_table.hpp"
#include "context/default_icon.hpp"
#include "context/embedded_assets.hpp"
#include "context/window_permissions.hpp"

namespace corvella::context {

struct AppContext {
  AppConfig config;
  EmbeddedAssets assets;
};

// Builds the context around an embedded front-end table (the program passes
// web_asset_table() from context/web_assets.hpp). Made from constants only;
// it cannot fail.
AppContext generate_context(const AssetTable& assets);

}  // namespace corvella::context
