#pragma once
// Reading the saved targets the window pushes (coord_set_servers).

#include "common/strict_read.hpp"
#include "coord/coord_pane.hpp"

#include <vector>

namespace corvella::coord {

// An object {name, kind, cwd} (all required, unknown keys ignored, no key
// twice) or an array of those three texts.
strict::Read<ServerMeta> read_server_meta(const strict::Node& n);
strict::Read<std::vector<ServerMeta>> read_server_metas(const strict::Node& n);

}  // namespace corvella::coord
