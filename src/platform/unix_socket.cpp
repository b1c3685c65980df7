/*
 * Connects, accepts and claims Unix sockets, passing each new connection through one check of the
 * peer's user id. That check takes ownership of the descriptor, so a refused connection closes by
 * itself. Claiming a name holds a file lock while it tries to connect, clears a dead socket file
 * if need be, then binds and listens.
 */
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace corvella::platform {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // One byte is kept for the terminating null: with the 108 bytes Linux gives sun_path, a path may
  // have 107. An empty path is refused as well, since Linux reads a leading null as an abstract
  // name.
  if (s.empty() || s.size() >= sizeof(addr.sun_path))
    return std::unexpected(fmt::format("socket path too long: {}", s));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Connects; answers the errno of a failed connect separately, since the
// caller treats a refused connection differently from other faults.
std::expected<UniqueFd, int> try_connect(const sockaddr_un& addr) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  int rc;
  do rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno);
  return fd;
}

std::expected<UniqueFd, std::string> check_same_user(UniqueFd fd) {
  auto uid = peer_uid(fd.get());
  if (!uid) return std::unexpected(uid.error());
  // Compares with the real user id, while the kernel records the peer's effective one.
  if (*uid != ::getuid()) return std::unexpected(fmt::format("peer belongs to another user (uid {})", *uid));
  return fd;
}

}  // namespace

std::expected<PeerCredentials, std::string> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(fmt::format("cannot read peer credentials: {}", std::strerror(errno)));
  return PeerCredentials{cred.pid, cred.uid};
}

std::expected<uid_t, std::string> peer_uid(int fd) {
  auto cred = peer_credentials(fd);
  if (!cred) return std::unexpected(cred.error());
  return cred->uid;
}

std::expected<UniqueFd, std::string> connect_unix(const std::filesystem::path& path) {
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  auto fd = try_connect(*addr);
  if (!fd) return std::unexpected(errno_text("cannot connect to", path, fd.error()));
  return check_same_user(std::move(*fd));
}

// Three outcomes: a checked connection, an empty descriptor when nothing is pending, or an error.
// Callers must test the descriptor even on success.
std::expected<UniqueFd, std::string> accept_same_user(int listener) {
  int raw;
  // SOCK_NONBLOCK is not passed and Linux does not inherit it from the listener, so the accepted
  // connection is blocking.
  do raw = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return UniqueFd();
    return std::unexpected(fmt::format("accept: {}", std::strerror(errno)));
  }
  return check_same_user(UniqueFd(raw));
}

std::expected<std::variant<Serving, Occupied>, std::string> claim_socket(const std::filesystem::path& path) {
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());

  std::filesystem::path lock_path = path;
  // Appends to the name itself, so "app.sock" gives "app.sock.lock" beside it. The lock file is
  // left in place: if it were removed, two processes could hold locks on different files of the
  // same name.
  lock_path += ".lock";
  // O_NOFOLLOW makes the open fail when the lock's name is a symbolic link.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text("cannot open lock file", lock_path, errno));
  int rc;
  // Waits without a limit while another start holds the lock.
  do rc = ::flock(lock.get(), LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno_text("cannot lock", lock_path, errno));
  // The lock is released when `lock` closes, after the name is settled.

  auto live = try_connect(*addr);
  // Someone is listening. A listener of another user is an error, not Occupied, and its socket
  // file is left alone.
  if (live) {
    auto checked = check_same_user(std::move(*live));
    if (!checked) return std::unexpected(checked.error());
    return Occupied{std::move(*checked)};
  }
  if (live.error() == ECONNREFUSED) {
    // Nobody listens: a socket file left by a process that died.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(errno_text("cannot remove stale socket", path, errno));
  } else if (live.error() != ENOENT) {
    // ENOENT means the name is free and goes on to bind. Other errors do not show that the owner
    // is dead, so the file stays.
    return std::unexpected(errno_text("cannot connect to", path, live.error()));
  }

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
    return std::unexpected(errno_text("cannot bind", path, errno));
  // The private folder is what keeps other users out; the socket file is made
  // owner-only as well (umask would be process-wide, so chmod after bind).
  if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(errno_text("cannot chmod", path, errno));
  // Has to happen while the lock is held: between bind and listen a connect is refused, and
  // another start would take the new socket file for a stale one and unlink it.
  if (::listen(listener.get(), 16) != 0) return std::unexpected(errno_text("cannot listen on", path, errno));
  return Serving{std::move(listener)};
}

}  // namespace corvella::platform
