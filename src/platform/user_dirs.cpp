/*
 * Finds a user folder by its key, first in the user-dirs.dirs file of the config folder, then
 * under a conventional name in the home folder. The short overload takes both folders from the
 * environment and passes them to the long one. A configured path is returned without checking that
 * it exists, while the conventional one must be a directory.
 */
#include "platform/user_dirs.hpp"

#include "common/file_read.hpp"
#include "platform/home.hpp"

#include <cstdlib>
#include <sstream>
#include <string>

namespace corvella::platform {

namespace {

std::optional<std::filesystem::path> from_config(std::string_view key, const std::filesystem::path& home,
                                                 const std::filesystem::path& config_home) {
  // A handful of lines; anything much bigger is not this file.
  constexpr std::size_t kUserDirsMaxBytes = 1u << 20;
  const auto text = common::read_whole_file(config_home / "user-dirs.dirs", kUserDirsMaxBytes);
  if (!text) return std::nullopt;
  // The key "DOWNLOAD" matches lines that start with XDG_DOWNLOAD_DIR=, with no leading spaces
  // allowed.
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=";
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix)) continue;
    std::string value = line.substr(prefix.size());
    // A value without both quotes is skipped and the search goes on; the size test keeps a lone
    // quote from counting as both.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string out;
    // Only "$HOME" and backslash escapes are allowed in this file.
    if (value.starts_with("$HOME")) {
      // With home /home/u, "$HOME/Music" becomes /home/u and the rest "/Music". Home goes straight
      // into `out`, so the unescaping below does not touch backslashes in it.
      out = home.string();
      value = value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Drops the backslash and keeps the next character as it is; a backslash at the very end is
      // kept.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    // A folder set to the home folder itself means "not set".
    auto bare = [](const std::filesystem::path& p) {
      std::string s = p.lexically_normal().string();
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      return s;
    };
    // Compared without trailing slashes, so "$HOME/" equals home too. The search stops here, and
    // user_dir goes on to the conventional name.
    if (bare(out) == bare(home)) return std::nullopt;
    return std::filesystem::path(out);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dir(std::string_view key, const std::filesystem::path& home,
                                              const std::filesystem::path& config_home) {
  if (auto p = from_config(key, home, config_home)) return p;
  // Only these two keys have a fallback; others give none when the file does not set them.
  const std::string_view conventional = key == "DESKTOP" ? "Desktop" : key == "DOWNLOAD" ? "Downloads" : "";
  if (conventional.empty()) return std::nullopt;
  std::error_code ec;
  auto p = home / conventional;
  // With `ec` a missing or unreadable folder gives false instead of throwing.
  if (std::filesystem::is_directory(p, ec)) return p;
  return std::nullopt;
}

std::optional<std::filesystem::path> user_dir(std::string_view key) {
  const auto home = home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative XDG_CONFIG_HOME is passed over in favour of .config in the home
  // folder.
  const std::filesystem::path config = xdg && xdg[0] == '/' ? std::filesystem::path(xdg) : home / ".config";
  return user_dir(key, home, config);
}

}  // namespace corvella::platform
