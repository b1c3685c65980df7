/*
 * Exchanges length-prefixed messages with the agent over a connected socket. Each message is a
 * 4-byte big-endian length and a body, whose first byte is the message type in the requests and
 * answers built here. Reading and writing both loop over wait_ready and a non-blocking transfer,
 * so a cancel can interrupt them between partial transfers. An error may leave a message half
 * transferred, after which the stream is no longer at a message boundary.
 */
#include "platform/ssh_agent.hpp"

#include "common/file_error.hpp"
#include "platform/unix_socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace corvella::platform::agent {

namespace {

// Appends big-endian: 258 becomes the bytes 0, 0, 1, 2.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// The caller must have checked that `s` holds at least 4 bytes. Reading through unsigned char
// keeps bytes above 127 from sign-extending into the higher ones.
std::uint32_t get_u32(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Splits one length-prefixed string off the front of `rest`. The result is a view into the same
// buffer; on failure `rest` stays as it was.
std::optional<std::string_view> take_string(std::string_view& rest) {
  if (rest.size() < 4) return std::nullopt;
  const std::uint32_t n = get_u32(rest);
  // Compared by subtraction, as 4 + n could wrap in 32 bits. With 10 bytes left, n may be at most
  // 6.
  if (n > rest.size() - 4) return std::nullopt;
  std::string_view s = rest.substr(4, n);
  rest.remove_prefix(4 + n);
  return s;
}

// Waits until `fd` is ready for `events`; false with a reason otherwise.
std::expected<void, std::string> wait_ready(int fd, short events, int cancel_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    // A negative `cancel_fd` means no cancelling, and then only the first entry is polled. There
    // is no timeout.
    const int n = ::poll(fds, cancel_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::os_error(errno));
    // Looked at before `fd`, so a cancel wins even when data is ready too.
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN)) return std::unexpected(std::string("cancelled"));
    // Any event counts, hang-up and error included: the recv or send that follows then reports
    // what happened.
    if (fds[0].revents) return {};
  }
}

std::expected<void, std::string> read_exact(int fd, char* out, std::size_t n, int cancel_fd) {
  while (n > 0) {
    if (auto ready = wait_ready(fd, POLLIN, cancel_fd); !ready) return ready;
    // MSG_DONTWAIT keeps a readiness report that proves false from blocking here, where the cancel
    // descriptor is not watched; EAGAIN leads back to the wait.
    const ssize_t got = ::recv(fd, out, n, MSG_DONTWAIT);
    if (got == 0) return std::unexpected(std::string("connection closed"));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(common::os_error(errno));
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

std::string Identity::type() const {
  std::string_view rest = blob;
  auto t = take_string(rest);
  // A blob too short for its own length prefix gives an empty type, which is_certificate then
  // answers with false.
  return t ? std::string(*t) : std::string();
}

bool Identity::is_certificate() const { return type().ends_with("-cert-v01@openssh.com"); }

std::expected<UniqueFd, std::string> connect_agent() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (!path || !*path) return std::unexpected(std::string("SSH_AUTH_SOCK is not set"));
  return connect_unix(path);
}

std::expected<std::string, std::string> read_message(int fd, int cancel_fd) {
  char len[4];
  if (auto r = read_exact(fd, len, 4, cancel_fd); !r) return std::unexpected(r.error());
  const std::uint32_t n = get_u32(std::string_view(len, 4));
  // Checked before the body is allocated, so a bad length cannot demand up to 4 GiB. A length of 0
  // is accepted and gives an empty body.
  if (n > kMaxMessage) return std::unexpected(std::string("message too long"));
  std::string body(n, '\0');
  if (auto r = read_exact(fd, body.data(), n, cancel_fd); !r) return std::unexpected(r.error());
  return body;
}

// Length and body go out as one buffer: a request with the single type byte 11 is sent as 0, 0, 0,
// 1, 11.
std::expected<void, std::string> write_message(int fd, std::string_view body, int cancel_fd) {
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame.append(body);
  std::string_view rest = frame;
  while (!rest.empty()) {
    if (auto ready = wait_ready(fd, POLLOUT, cancel_fd); !ready) return ready;
    // May take only part of the frame; the loop sends the rest. MSG_NOSIGNAL turns a closed peer
    // into an EPIPE error instead of a signal.
    const ssize_t put = ::send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(common::os_error(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<std::vector<Identity>, std::string> list_identities(int fd, int cancel_fd) {
  if (auto w = write_message(fd, std::string(1, char(kRequestIdentities)), cancel_fd); !w)
    return std::unexpected(w.error());
  auto answer = read_message(fd, cancel_fd);
  if (!answer) return std::unexpected(answer.error());
  std::vector<Identity> ids;
  if (answer->empty() || static_cast<unsigned char>((*answer)[0]) != kIdentitiesAnswer) return ids;
  std::string_view rest = std::string_view(*answer).substr(1);
  if (rest.size() < 4) return std::unexpected(std::string("short identities answer"));
  const std::uint32_t count = get_u32(rest);
  rest.remove_prefix(4);
  // `count` comes from the agent and is not used to reserve memory; one larger than the real
  // number of entries fails at the first missing string.
  for (std::uint32_t i = 0; i < count; ++i) {
    auto blob = take_string(rest);
    auto comment = take_string(rest);
    if (!blob || !comment) return std::unexpected(std::string("malformed identities answer"));
    ids.push_back({std::string(*blob), std::string(*comment)});
  }
  return ids;
}

// The reverse of the parsing in list_identities, without the outer length, which write_message
// adds. An empty list gives the bytes 12, 0, 0, 0, 0.
std::string identities_answer(const std::vector<Identity>& ids) {
  std::string out(1, char(kIdentitiesAnswer));
  put_u32(out, static_cast<std::uint32_t>(ids.size()));
  for (const Identity& id : ids) {
    put_u32(out, static_cast<std::uint32_t>(id.blob.size()));
    out.append(id.blob);
    put_u32(out, static_cast<std::uint32_t>(id.comment.size()));
    out.append(id.comment);
  }
  return out;
}

}  // namespace corvella::platform::agent
