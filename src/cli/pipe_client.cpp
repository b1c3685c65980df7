/*
 * Carries one request line to the desktop program over a Unix socket and brings back the parsed
 * reply. pipe_request connects with retries, checks which user owns the other end, sends the whole
 * line, then reads up to the first line feed or the end of the stream. Every call opens its own
 * connection and closes it on return, so no state passes between requests. Failures of the system
 * calls keep TransportError::closed false; a reply that can't be read as JSON sets it.
 */
#include "cli/pipe_client.hpp"

#include "cli/json_text.hpp"
#include "cli/utf8.hpp"
#include "common/agent_socket_name.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unique_fd.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <boost/json/parse.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace corvella::cli {

namespace bj = boost::json;

namespace {

constexpr auto kConnectFor = std::chrono::seconds(3);
constexpr auto kRetryEvery = std::chrono::milliseconds(50);

TransportError os_error(int err) {
  return {false, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

// Hands back errno itself, not a text, so that the retry loop can tell a passing failure from a
// lasting one.
std::expected<void, int> connect_once(int fd, const sockaddr_un& addr) {
  int rc;
  do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(errno);
  return {};
}

// Retries while the program is between listeners or busy: a missing
// socket file, a refused connection (a socket left by a program that is
// starting again), a full backlog.
std::expected<int, TransportError> connect_with_retries(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path must leave room for its terminating zero, which the copy below includes: with a
  // sun_path of 108 bytes, 107 fit and 108 are refused.
  if (s.size() >= sizeof addr.sun_path) return std::unexpected(os_error(ENAMETOOLONG));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Each attempt gets a new socket, and a failed one is closed before the next.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    auto ok = connect_once(fd, addr);
    // The caller owns the returned descriptor; pipe_request wraps it at once.
    if (ok) return fd;
    ::close(fd);
    const int err = ok.error();
    const bool passing = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
    // The clock is read only after a failure, so at least one attempt is made however short the
    // limit.
    if (!passing || std::chrono::steady_clock::now() - start >= kConnectFor)
      return std::unexpected(os_error(err));
    std::this_thread::sleep_for(kRetryEvery);
  }
}

// The program at the other end runs as this user; a tool running as root
// (in an administrator pane) talks to the user's program.
std::expected<void, TransportError> check_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(os_error(errno));
  const uid_t own = ::getuid();
  if (cred.uid != own && own != 0) return std::unexpected(os_error(EACCES));
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> socket_path_from_env() {
  if (const char* p = std::getenv("CORVELLA_SOCKET")) return std::filesystem::path(p);
  return platform::socket_path(common::kAgentSocketName);
}

std::string request_line(const bj::object& request) {
  std::string line = compact_sorted(request);
  line.push_back('\n');
  return line;
}

std::expected<bj::value, TransportError> pipe_request(const std::filesystem::path& path,
                                                      const std::string& line) {
  auto connected = connect_with_retries(path);
  if (!connected) return std::unexpected(connected.error());
  const platform::UniqueFd fd(*connected);
  // Must come before the send, so that a program of another user never receives the request.
  if (auto peer = check_peer(fd.get()); !peer) return std::unexpected(peer.error());

  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that would end the
    // process. A short send advances `sent` and the loop goes on with the rest.
    const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    // The end of the stream is no error yet: a whole JSON text without a line feed still parses,
    // while an empty or cut one fails below.
    if (n == 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (const auto nl = reply.find('\n'); nl != std::string::npos) {
      reply.resize(nl + 1);
      break;
    }
  }
  if (!is_utf8(reply)) return std::unexpected(TransportError{true, "stream did not contain valid UTF-8"});
  const auto first = reply.find_first_not_of(" \t\r\n");
  const auto last = reply.find_last_not_of(" \t\r\n");
  // An all-blank reply needs its own case, since substr from npos would throw.
  const std::string_view text = first == std::string::npos
                                    ? std::string_view()
                                    : std::string_view(reply).substr(first, last - first + 1);
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec) return std::unexpected(TransportError{true, ec.message()});
  return v;
}

}  // namespace corvella::cli
