#pragma once
// A portable copy keeps its store file `servers.toml` beside the program
// (which then wins over the user's configuration folder) and does not update
// itself.

#include <filesystem>

namespace corvella::app {

bool is_portable_copy(const std::filesystem::path& program_dir);

}  // namespace corvella::app
