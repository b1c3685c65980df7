/*
 * Works out the user's home, login name and data folders. Home and name come from the passwd entry
 * first and the environment second, so a changed HOME does not move the home folder while that
 * entry is usable. The data folder goes the other way: XDG_DATA_HOME wins, and home_dir is asked
 * only without it.
 */
#include "platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace corvella::platform {

namespace {

// One member of this user's passwd entry, when the entry exists and the
// member passes `usable`.
template <typename Pick>
std::optional<std::string> passwd_member(Pick pick) {
  // sysconf gives -1 when the system names no size, hence the fixed fallback.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  // The entry's strings lie in buf, which ends with this call, so pick has to return a copy.
  return pick(*found);
}

}  // namespace

std::filesystem::path home_dir() {
  auto home = passwd_member([](const passwd& pw) -> std::optional<std::string> {
    if (pw.pw_dir && pw.pw_dir[0] == '/') return pw.pw_dir;
    return std::nullopt;
  });
  if (home) return *home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') return env;
  return "/";
}

std::string login_name() {
  auto name = passwd_member([](const passwd& pw) -> std::optional<std::string> {
    if (pw.pw_name && pw.pw_name[0] != '\0') return pw.pw_name;
    return std::nullopt;
  });
  if (name) return *name;
  if (const char* env = std::getenv("USER"); env && env[0] != '\0') return env;
  return "root";
}

std::filesystem::path data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  return home_dir() / ".local/share";
}

std::filesystem::path local_data_dir() {
  return data_home() / "corvella";
}

}  // namespace corvella::platform
