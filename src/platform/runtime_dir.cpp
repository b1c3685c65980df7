/*
 * Picks the folder for the sockets and refuses it unless it passes the ownership and mode checks.
 * A socket path is built only on a folder that passed. An environment folder that fails is an
 * error; there is no fall back to /tmp.
 */
#include "platform/runtime_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvella::platform {

std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir, bool create) {
  // A folder that already exists is not a failure here; it goes on to the same checks as a new
  // one.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder fails the next test.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot read {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid())
    return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  // Any group or other bit refuses: 0750 & 077 is 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0)
    return std::unexpected(
        fmt::format("{} is open to other users (mode {:o})", dir.string(), st.st_mode & 0777));
  return {};
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    std::filesystem::path dir(xdg);
    if (auto ok = check_private_dir(dir, false); !ok) return std::unexpected(ok.error());
    return dir;
  }
  std::filesystem::path dir = fmt::format("/tmp/corvella-{}", ::getuid());
  if (auto ok = check_private_dir(dir, true); !ok) return std::unexpected(ok.error());
  return dir;
}

std::expected<std::filesystem::path, std::string> socket_path(std::string_view name) {
  auto dir = runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / std::string(name);
}

}  // namespace corvella::platform
