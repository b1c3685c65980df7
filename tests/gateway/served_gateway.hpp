/*
 * Drives the gateway over real sockets: request() builds the text, exchange() sends it and reads
 * the reply, and status_of(), body_of() and message_of() pick that reply apart. ServedGateway
 * joins the gateway app, the coordination state and the fake environment on one thread pool. A
 * test calls start() first, since it picks the port that send() and stop() use. Approval events
 * raised along the way are answered from `decision`.
 */
#pragma once
// A gateway listening on a loopback port over the real coordination layer
// with fake panes, and a raw client that writes exact bytes and reads
// whatever comes back until the server closes.

#include "coord/fake_env.hpp"
#include "gateway/gateway.hpp"
#include "support/patience.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvella::gateway::testing {

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A port nothing listens on right now.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind lets the kernel choose one and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The socket is closed by now, so another program can take the port before the gateway binds it;
  // start() retries for that case.
  return ntohs(a.sin_port);
}

// A connected client socket, or -1.
inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // A reply that never comes ends the read instead of the test.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything until the server closes (or a minute of silence).
inline std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the server's close, a negative value an error or the timeout; what arrived before is
    // still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Writes the bytes, optionally ends the sending side, reads the reply.
inline std::string exchange(std::uint16_t port, std::string_view bytes, bool end_sending = false) {
  const int fd = connect_to(port);
  // This text has no status line, so status_of() turns it into 0.
  if (fd < 0) return "connect failed";
  send_all(fd, bytes);
  // Closes one direction: the server sees the end of input while the reply can still come back.
  if (end_sending) ::shutdown(fd, SHUT_WR);
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

inline int status_of(std::string_view response) {
  // Nine characters of "HTTP/1.1 " plus three digits make 12, so "HTTP/1.1 401 Unauthorized" gives
  // 401.
  if (response.size() < 12 || !response.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(std::string(response.substr(9, 3)));
}

inline std::string body_of(std::string_view response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string() : std::string(response.substr(at + 4));
}

inline std::string message_of(std::string_view response) {
  try {
    // {"error":{"message":"x"}} gives "x"; a missing key, another type or a body that is not JSON
    // throws and ends as "".
    return std::string(boost::json::parse(body_of(response)).at("error").at("message").as_string());
  } catch (const std::exception&) {
    return "";
  }
}

// A request with the token and a JSON body when one is given.
inline std::string request(std::string_view method, std::string_view target, std::string_view body = {},
                           std::string_view extra_headers = {}) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  r += "Authorization: Bearer " + std::string(kToken) + "\r\n";
  // Spliced in as it is, so each extra header must bring its own \r\n.
  r += extra_headers;
  if (method == "POST")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

class ServedGateway {
 public:
  explicit ServedGateway(GatewayLimits limits = {},
                         coord::CoordTimings timings = coord::testing::quick_timings())
      : coord(std::make_shared<coord::CoordState>(timings)) {
    coord->enabled = true;
    // add_pane() inserts through this set, so it must exist, even if empty, before the first pane.
    env->live = std::set<std::string>{};
    // Plays the user at the approval prompt: the request id from the event goes back with
    // `decision`. With no decision set, the request stays unanswered.
    env->on_emit = [this](const coord::testing::Event& e) {
      if (e.name == "coord-approve" && decision)
        coord->approved(std::string(e.payload.at("reqId").as_string()), *decision);
    };
    app =
        std::make_shared<GatewayApp>(GatewayApp{.state = std::make_shared<GatewayState>(pool.get_executor()),
                                                .coord = coord,
                                                .env = env,
                                                .io = pool.get_executor(),
                                                .blocking = pool.get_executor(),
                                                .limits = limits,
                                                .count_feature = {}});
    // With a token already held, loading is answered from the state and leaves keyring and files
    // alone.
    app->state->set_token(std::string(kToken));
  }
  ~ServedGateway() {
    // Stopping runs on the pool, so it has to come before the join.
    stop();
    pool.join();
  }

  // Listens on a free port; answers the status of the start that worked.
  GatewayStatus start(bool no_ask = false) {
    GatewayStatus s;
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = free_port();
      s = configure(true, port, no_ask);
      // A lost race for the port is worth another try; other errors are returned at once.
      if (s.running || s.errorCode != "inUse") break;
    }
    return s;
  }
  // Leaves the `port` member alone, so a test that passes another port must set it before send().
  GatewayStatus configure(bool enabled, std::uint16_t p, bool no_ask = false) {
    return coord::testing::run_on(pool.get_executor(), gateway_configure(app, enabled, p, no_ask));
  }
  void stop() { configure(false, port); }

  void add_pane(coord::PaneReport r) {
    env->live->insert(r.sessionId);
    coord->update_pane(r, [] { return coord::StoreView{}; });
  }

  std::string send(std::string_view bytes, bool end_sending = false) const {
    return exchange(port, bytes, end_sending);
  }

  // Declared before `env`, whose initializer takes this pool's executor.
  boost::asio::thread_pool pool{4};
  std::shared_ptr<coord::CoordState> coord;
  std::shared_ptr<coord::testing::FakeEnv> env =
      std::make_shared<coord::testing::FakeEnv>(pool.get_executor());
  std::shared_ptr<GatewayApp> app;
  std::optional<std::string> decision = "allow";
  std::uint16_t port = 0;
};

}  // namespace corvella::gateway::testing
