/*
 * Picks the user's shell from the passwd entry, then from SHELL, then falls back to /bin/sh, so
 * the answer is never empty.
 */
#include "platform/login_shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvella::platform {

std::string login_shell() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // An empty shell field counts as none, which gives SHELL its turn.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0')
    return found->pw_shell;
  if (const char* env = std::getenv("SHELL"); env && env[0] != '\0') return env;
  return "/bin/sh";
}

}  // namespace corvella::platform
