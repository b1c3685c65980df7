#include "daemon/detach.hpp"

#include "common/file_error.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvella::daemon {

std::expected<Role, std::string> leave_starter() {
  const pid_t first = ::fork();
  if (first < 0) return std::unexpected("fork: " + common::os_error(errno));
  if (first > 0) {
    // The middle process ends as soon as it has forked the daemon; waiting
    // for it leaves no zombie in the starter and means the daemon exists.
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::unexpected(std::string("could not start the daemon"));
    return Role::starter;
  }
  // Middle process: a new session without a terminal, then the fork that
  // makes sure the daemon can never take a terminal again.
  if (::setsid() < 0) ::_exit(1);
  const pid_t second = ::fork();
  if (second < 0) ::_exit(1);
  if (second > 0) ::_exit(0);

  // Not holding the starter's folder keeps it removable.
  if (::chdir("/") != 0) ::_exit(1);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) ::_exit(1);
  for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  return Role::daemon;
}

}  // namespace corvella::daemon
