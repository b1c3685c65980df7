#pragma once
// A libssh channel owned on its connection's strand: closed and freed when
// dropped. Opening waits in non-blocking mode through the owner.

#include "ssh/session_owner.hpp"

#include <libssh/libssh.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvella::ssh {

class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<SessionOwner> owner, ssh_channel ch) : owner_(std::move(owner)), ch_(ch) {}
  Channel(Channel&& o) noexcept : owner_(std::move(o.owner_)), ch_(std::exchange(o.ch_, nullptr)) {}
  Channel& operator=(Channel&& o) noexcept {
    if (this != &o) {
      reset();
      owner_ = std::move(o.owner_);
      ch_ = std::exchange(o.ch_, nullptr);
    }
    return *this;
  }
  ~Channel() { reset(); }

  ssh_channel get() const { return ch_; }
  explicit operator bool() const { return ch_ != nullptr; }
  SessionOwner& owner() const { return *owner_; }
  // Closes (best effort, without waiting) and frees the channel: at once on
  // the strand, posted to it from any other thread.
  void reset();

 private:
  std::shared_ptr<SessionOwner> owner_;
  ssh_channel ch_ = nullptr;
};

// libssh's text for the session's latest error.
std::string session_error(ssh_session s);

// A session channel, confirmed by the server. Error: libssh's text.
boost::asio::awaitable<std::expected<Channel, std::string>> open_session_channel(
    std::shared_ptr<SessionOwner> owner, Deadline deadline = std::nullopt);

// A direct-tcpip channel to host:port, named as coming from
// originator:originator_port.
boost::asio::awaitable<std::expected<Channel, std::string>> open_direct_tcpip(
    std::shared_ptr<SessionOwner> owner, std::string host, std::uint16_t port, std::string originator,
    std::uint16_t originator_port, Deadline deadline = std::nullopt);

// Writes all of `bytes`, waiting for window space as needed. Error: why the
// channel or session failed first (libssh's text, "channel closed" or
// "connection closed").
boost::asio::awaitable<std::expected<void, std::string>> write_all(Channel& ch, std::string_view bytes);

}  // namespace corvella::ssh
