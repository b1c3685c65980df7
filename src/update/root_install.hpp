#pragma once
// The root side of an update: the person's program hands over a package
// and its signature, both in a folder the person owns. Nothing the person
// checked counts here: the package is first copied into a folder only root
// can write, and that copy is verified with the trusted key, must be our
// package and newer than the installed one (so an old signed package cannot
// be replayed to downgrade), and only then goes to apt-get.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::update {

struct RootInstallSettings {
  std::string pubkey;           // base64 of the trusted minisign public key file
  std::filesystem::path spool;  // made 0700 if missing; must belong to us and be closed to others
  std::string package_name = "corvella";
  // The installed version; none when the package is not installed.
  std::optional<std::string> installed_version;
  // The installer's command line before the package path.
  std::vector<std::string> apt = {"/usr/bin/apt-get", "install", "-y"};
  std::size_t package_cap = std::size_t{1} << 30;
};

// The installed version of `package` as dpkg knows it.
std::optional<std::string> dpkg_installed_version(const std::string& package);

std::expected<void, std::string> install_update(const RootInstallSettings& settings,
                                                const std::filesystem::path& package,
                                                const std::filesystem::path& signature);

}  // namespace corvella::update
