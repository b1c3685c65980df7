/*
 * Loops over write(2), dropping what each call took from the view; an empty buffer succeeds
 * without a call, and zero progress becomes EIO, not an endless loop.
 */
#include "common/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace corvella::common {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace corvella::common
