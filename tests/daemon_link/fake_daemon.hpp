#pragma once
// A stand-in for the daemon on the test's own socket: the test thread
// plays the daemon's side frame by frame, to reach the link's corner cases
// (late answers, errors, lost pipes) that a real daemon rarely shows.

#include "daemon_env.hpp"

#include <poll.h>

namespace corvella::daemon_link::testing {

class FakeDaemon {
 public:
  explicit FakeDaemon(const std::filesystem::path& socket) {
    auto claim = platform::claim_socket(socket);
    EXPECT_TRUE(claim.has_value());
    if (claim && std::holds_alternative<platform::Serving>(*claim))
      listener_ = std::move(std::get<platform::Serving>(*claim).listener);
  }

  // Waits for the link to connect.
  bool accept(std::chrono::milliseconds limit = kPatience) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    auto fd = platform::accept_same_user(listener_.get());
    if (!fd || !*fd) return false;
    conn_.emplace(std::move(*fd));
    return true;
  }

  // Accepts and answers the greeting with `version`.
  bool greet(std::uint32_t version = 2, std::uint32_t pid = 4242) {
    if (!accept()) return false;
    auto op = next_op();
    if (!op || !std::holds_alternative<op::Hello>(op->second)) return false;
    return send_event("", event::Hello{version, pid});
  }

  std::optional<DaemonFrame> next(std::chrono::milliseconds limit = kPatience) {
    return conn_->next(limit);
  }
  // The next request (frames of other types are skipped).
  std::optional<std::pair<std::string, DaemonOp>> next_op(
      std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto f = conn_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!f) return std::nullopt;
      if (!f->is(FrameType::json)) continue;
      auto op = decode_op(f->payload);
      if (op) return std::make_pair(f->session_id, *op);
    }
    return std::nullopt;
  }

  bool send(FrameType type, std::string_view id, std::string_view payload) {
    return conn_->send(type, id, payload);
  }
  bool send_raw(std::uint8_t type, std::string_view id, std::string_view payload) {
    std::string frame;
    (void)append_frame(frame, type, id, payload);
    return ::send(conn_->fd(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }
  bool send_event(std::string_view id, const Event& e) { return send(FrameType::json, id, encode_event(e)); }

  int fd() const { return conn_->fd(); }
  void stop_reading() { ::shutdown(conn_->fd(), SHUT_RD); }
  void hang_up() { conn_.reset(); }

 private:
  platform::UniqueFd listener_;
  std::optional<RawClient> conn_;
};

}  // namespace corvella::daemon_link::testing
