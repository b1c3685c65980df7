#pragma once
// The user's special folders as the XDG user-dirs configuration names them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvella::platform {

// The folder of `key` ("DESKTOP", "DOWNLOAD", ...) from user-dirs.dirs in
// `config_home`, "$HOME/" expanded against `home`; else the conventional
// folder (Desktop, Downloads) under `home` when it exists; else nothing.
std::optional<std::filesystem::path> user_dir(std::string_view key, const std::filesystem::path& home,
                                              const std::filesystem::path& config_home);
// The same with this user's home and $XDG_CONFIG_HOME (or ~/.config).
std::optional<std::filesystem::path> user_dir(std::string_view key);

}  // namespace corvella::platform
