#pragma once
// The program's own update on Linux, where it ships as a Debian package: a
// check of the update feeds, then a download into a private folder, the
// package's signature verified with the trusted public key, and only then
// the root installer, which checks everything again for itself (a check by
// the user on a file the user can still change proves nothing to root).

#include "update/feed.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::update {

inline constexpr std::string_view kInstallerPath = "/usr/lib/corvella/corvella-install-update";

struct UpdaterSettings {
  // Tried in order until one answers; only https endpoints are used.
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key file
  std::string current_version;
  std::string ca_file;  // empty: the system's certificate store
  std::chrono::milliseconds check_timeout{15'000};
  std::chrono::milliseconds download_timeout{600'000};
  std::size_t package_cap = std::size_t{512} << 20;
  // The installer's command line before the package and signature paths.
  std::vector<std::string> installer;
  // Where the private download folder is made; empty: the temporary folder.
  std::filesystem::path work_root;
};

// `pkexec` and the root installer, or the installer alone when this
// process already runs as root.
std::vector<std::string> default_installer_command();

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : s_(std::move(settings)) {}

  const UpdaterSettings& settings() const { return s_; }

  // Blocking: the first endpoint that answers decides; nothing offered
  // when it answers 204 or offers a version that is not newer. When every
  // endpoint fails, the last failure.
  std::expected<std::optional<Release>, std::string> check(std::chrono::milliseconds timeout) const;
  std::expected<std::optional<Release>, std::string> check() const { return check(s_.check_timeout); }

  // Blocking: the signer is checked from the feed's signature before
  // anything is fetched, the package downloaded into a 0700 folder and
  // verified, and only a verified package reaches the installer. The
  // folder is removed afterwards, whatever happened.
  std::expected<void, std::string> download_and_install(const Release& release) const;

 private:
  UpdaterSettings s_;
};

}  // namespace corvella::update
