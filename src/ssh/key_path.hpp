#pragma once
// Where a key path as the user typed it points: "~/" under the home folder
// of the passwd entry, absolute paths as they are, relative ones found in
// the current folder, beside the program or in the data folder (so that a
// portable copy can carry its keys), else left relative.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace corvella::ssh {

// Key files are a few kilobytes; a bigger file is no key and is refused.
inline constexpr std::size_t kKeyFileMaxBytes = 1u << 20;

struct KeyPathRoots {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> program_dir;
  std::filesystem::path data_dir;
};

// This process's home (passwd entry), program folder and data folder.
KeyPathRoots current_key_path_roots();

std::filesystem::path resolve_key_path(std::string_view typed, const KeyPathRoots& roots);
std::filesystem::path resolve_key_path(std::string_view typed);

}  // namespace corvella::ssh
