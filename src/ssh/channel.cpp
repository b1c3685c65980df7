#include "ssh/channel.hpp"

#include <boost/asio/post.hpp>

namespace corvella::ssh {

namespace asio = boost::asio;

std::string session_error(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? std::string(e) : std::string("unknown error");
}

namespace {

void close_and_free(SessionOwner& owner, ssh_channel ch) {
  // A non-blocking close queues the close message and returns; libssh
  // forgets the channel when it is freed.
  if (!owner.ended() && ssh_channel_is_open(ch)) ssh_channel_close(ch);
  ssh_channel_free(ch);
  owner.kick();
}

}  // namespace

void Channel::reset() {
  if (!ch_) return;
  ssh_channel ch = std::exchange(ch_, nullptr);
  if (owner_->executor().running_in_this_thread()) {
    close_and_free(*owner_, ch);
    return;
  }
  // Dropped on another thread (a caller holding the channel past its
  // job): the session and its timers belong to the strand, so the free
  // runs there. Should the strand never run it, freeing the session frees
  // the channel with it.
  asio::post(owner_->executor(), [owner = owner_, ch] { close_and_free(*owner, ch); });
}

asio::awaitable<std::expected<Channel, std::string>> open_session_channel(std::shared_ptr<SessionOwner> owner,
                                                                          Deadline deadline) {
  if (owner->ended()) co_return std::unexpected(std::string(kConnectionClosed));
  Channel ch(owner, ssh_channel_new(owner->session()));
  if (!ch) co_return std::unexpected(session_error(owner->session()));
  auto rc = co_await owner->drive([&] { return ssh_channel_open_session(ch.get()); }, SSH_AGAIN, deadline);
  if (!rc) co_return std::unexpected(std::string(owner->stopping() ? kConnectionClosed : "timed out"));
  if (*rc != SSH_OK) co_return std::unexpected(session_error(owner->session()));
  co_return ch;
}

asio::awaitable<std::expected<Channel, std::string>> open_direct_tcpip(std::shared_ptr<SessionOwner> owner,
                                                                       std::string host, std::uint16_t port,
                                                                       std::string originator,
                                                                       std::uint16_t originator_port,
                                                                       Deadline deadline) {
  if (owner->ended()) co_return std::unexpected(std::string(kConnectionClosed));
  Channel ch(owner, ssh_channel_new(owner->session()));
  if (!ch) co_return std::unexpected(session_error(owner->session()));
  auto rc = co_await owner->drive(
      [&] { return ssh_channel_open_forward(ch.get(), host.c_str(), port, originator.c_str(), originator_port); },
      SSH_AGAIN, deadline);
  if (!rc) co_return std::unexpected(std::string(owner->stopping() ? kConnectionClosed : "timed out"));
  if (*rc != SSH_OK) co_return std::unexpected(session_error(owner->session()));
  co_return ch;
}

asio::awaitable<std::expected<void, std::string>> write_all(Channel& ch, std::string_view bytes) {
  SessionOwner& owner = ch.owner();
  while (!bytes.empty()) {
    if (owner.ended()) co_return std::unexpected(std::string(kConnectionClosed));
    if (!ssh_channel_is_open(ch.get())) co_return std::unexpected(std::string("channel closed"));
    const std::uint64_t seen = owner.packets_in();
    const int n = ssh_channel_write(ch.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    owner.after_call();
    owner.kick();
    if (n < 0) co_return std::unexpected(session_error(owner.session()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // No window left: the server's window adjustment arrives as a packet
    // (unless this very call took it in, ringing before anyone listened).
    if (!bytes.empty() && n == 0 && owner.packets_in() == seen) co_await owner.wait_activity();
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace corvella::ssh
