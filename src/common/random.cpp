#include "common/random.hpp"

#include "common/file_error.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace corvella::common {

std::expected<void, std::string> fill_random(std::span<unsigned char> out) {
  const ssize_t got = ::getrandom(out.data(), out.size(), 0);
  if (got == static_cast<ssize_t>(out.size())) return {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("no randomness: " + os_error(errno));
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected("no randomness: " + os_error(err));
    }
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

}  // namespace corvella::common
