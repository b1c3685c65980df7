#pragma once
// The front-end build (web/dist) linked into the program; defined by the
// generated code of the corvella_web_assets target.

#include "context/asset_table.hpp"

namespace corvella::context {

const AssetTable& web_asset_table();

}  // namespace corvella::context
