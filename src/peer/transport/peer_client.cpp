/*
 * Opens SSH sessions signed in with a link's key, and makes the plain TCP looks that can come
 * before them. A dial is one coroutine on its session owner's strand: resolve, connect, hand the
 * socket to libssh, handshake, compare the host key with the known prints, log in. A timer on the
 * same strand shares its state with that coroutine: when the limit passes it sets a flag and
 * closes what the dial is waiting on. One entry point hands the finished connection over, the
 * other stops the session and reports whether it worked.
 */
#include "peer/transport/peer_client.hpp"

#include "common/unicode.hpp"
#include "peer/errors.hpp"
#include "peer/keys.hpp"
#include "ssh/channel.hpp"
#include "ssh/host_key.hpp"
#include "ssh/private_key.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

namespace corvella::peer {

namespace asio = boost::asio;
using asio::ip::tcp;
using DialResult = std::expected<ssh::SharedConnection, std::string>;

namespace {

// Errors arrive as the first element of the awaited tuple and are not thrown, so each step can
// check the timer's flag before it looks at the error.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// What the limit timer reaches into when it fires: it lives as long as
// either the dial or the timer's handler still needs it.
struct DialLimit {
  explicit DialLimit(const ssh::SessionOwner::Executor& ex) : resolver(ex), socket(ex), timer(ex) {}
  tcp::resolver resolver;
  tcp::socket socket;
  asio::steady_timer timer;
  // Set by the timer before it aborts anything, so the dial can tell a passed limit from a real
  // network error.
  bool expired = false;
  bool handshaken = false;
};

// On the owner's strand. The owner is stopped on every failure.
asio::awaitable<DialResult> dial_on_owner(std::shared_ptr<ssh::SessionOwner> owner, PeerDial dial,
                                          std::chrono::milliseconds limit) {
  const std::string where = dial.address + ":" + std::to_string(dial.port);
  auto fail = [&](std::string error) -> DialResult {
    owner->stop();
    return std::unexpected(std::move(error));
  };
  // One fixed point in time for resolve, connect and handshake together: with a limit of 20 s, a
  // resolve that took 5 s leaves 15 s for the rest.
  const auto deadline = ssh::Clock::now() + limit;
  auto guard = std::make_shared<DialLimit>(owner->executor());
  guard->timer.expires_at(deadline);
  guard->timer.async_wait([guard, owner](boost::system::error_code ec) {
    // The flag covers a handler that was already queued when the handshake ended: cancel() cannot
    // call it back, and without the test it would stop a good session.
    if (ec || guard->handshaken) return;
    // An unfinished connect or handshake is abandoned with everything it opened.
    guard->expired = true;
    // Closing the socket ends a pending connect. Once the descriptor has been released below, this
    // socket is empty and stopping the owner is what ends the handshake.
    guard->resolver.cancel();
    boost::system::error_code ignored;
    guard->socket.close(ignored);
    owner->stop();
  });
  auto unreachable = [&] { return fail(peer_err("unreachable", {where})); };

  auto [resolve_ec, endpoints] =
      co_await guard->resolver.async_resolve(dial.address, std::to_string(dial.port), kAwait);
  // Checked before the error code, since the timer's cancel also shows up as one and would be
  // reported as connectFail.
  if (guard->expired) co_return unreachable();
  if (resolve_ec) co_return fail(peer_err("connectFail", {where, resolve_ec.message()}));
  auto [connect_ec, endpoint] = co_await asio::async_connect(guard->socket, endpoints, kAwait);
  (void)endpoint;
  if (guard->expired) co_return unreachable();
  if (connect_ec) co_return fail(peer_err("connectFail", {where, connect_ec.message()}));

  boost::system::error_code ec;
  // A put's input and its end go out as two small packets: without this
  // the second waits for the server's delayed acknowledgement, some 40 ms.
  guard->socket.set_option(tcp::no_delay(true), ec);
  guard->socket.non_blocking(true, ec);
  // From here `guard` no longer closes the descriptor: it belongs to this function until the owner
  // adopts it, hence the close below on refusal.
  const int fd = guard->socket.release(ec);
  if (ec || fd < 0) co_return fail(peer_err("connectFail", {where, ec.message()}));
  ssh_session s = owner->session();
  ssh_options_set(s, SSH_OPTIONS_HOST, dial.address.c_str());
  const unsigned int port = dial.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, dial.user.c_str());
  if (!owner->adopt_socket(fd)) {
    ::close(fd);
    co_return fail(peer_err("connectFail", {where, ssh::session_error(s)}));
  }

  auto rc = co_await owner->drive([&] { return ssh_connect(s); }, SSH_AGAIN, deadline);
  if (!rc) {
    // The deadline can pass inside the drive before the timer's handler has had its turn on the
    // strand, so the clock is asked as well as the flag.
    if (guard->expired || ssh::Clock::now() >= deadline) co_return unreachable();
    co_return fail(peer_err("connectFail", {where, std::string(ssh::kConnectionClosed)}));
  }
  if (*rc != SSH_OK) co_return fail(peer_err("connectFail", {where, ssh::session_error(s)}));
  guard->handshaken = true;
  guard->timer.cancel();

  ssh_key host_key = nullptr;
  if (ssh_get_server_publickey(s, &host_key) != SSH_OK || !host_key)
    co_return fail(peer_err("hostKeyChanged"));
  auto id = ssh::host_key_identity(host_key);
  ssh_key_free(host_key);
  // No known print, or none that is equal, ends the dial before the login key is offered to the
  // server.
  if (!id || !pinned_print_matches(id->fingerprint, dial.prints)) co_return fail(peer_err("hostKeyChanged"));

  // Decoded only now: a wrong server is named before a bad key.
  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_base64(dial.key_text.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK || !raw)
    co_return fail(peer_err("keyUnreadable", {"not an unencrypted private key"}));
  const ssh::UniqueKey key(raw);

  if (ssh_is_connected(s) == 0) co_return fail(peer_err("authError", {ssh::session_error(s)}));
  auto auth = co_await owner->drive([&] { return ssh_userauth_publickey(s, nullptr, key.get()); },
                                    SSH_AUTH_AGAIN);
  if (!auth || *auth != SSH_AUTH_SUCCESS) co_return fail(peer_err("keyRefused"));
  owner->start_pump(ssh::Liveness{});
  co_return std::make_shared<ssh::SshConnection>(owner, std::vector<ssh::SharedConnection>{});
}

// Why nothing accepted a TCP connection there within `limit`, or none
// when something did; on a strand of its own so the limit can close the
// socket under the connect.
asio::awaitable<std::optional<std::string>> tcp_probe_on_strand(std::string address, std::uint16_t port,
                                                                std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  // Held by the coroutine and the timer's handler alike, so a handler that runs late still finds
  // live objects.
  struct Probe {
    explicit Probe(const asio::any_io_executor& e) : resolver(e), socket(e), timer(e) {}
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer timer;
    bool late = false;
  };
  auto probe = std::make_shared<Probe>(ex);
  probe->timer.expires_after(limit);
  probe->timer.async_wait([probe](boost::system::error_code ec) {
    if (ec) return;
    probe->late = true;
    probe->resolver.cancel();
    boost::system::error_code ignored;
    probe->socket.close(ignored);
  });
  std::optional<std::string> failure;
  auto [resolve_ec, endpoints] = co_await probe->resolver.async_resolve(address, std::to_string(port), kAwait);
  if (probe->late) {
    failure = std::string(kNoTcpAnswer);
  } else if (resolve_ec) {
    failure = resolve_ec.message();
  } else {
    auto [connect_ec, endpoint] = co_await asio::async_connect(probe->socket, endpoints, kAwait);
    (void)endpoint;
    if (probe->late)
      failure = std::string(kNoTcpAnswer);
    else if (connect_ec)
      failure = connect_ec.message();
  }
  // Cancelled on every path, or the pending wait would keep `probe` alive until the limit.
  probe->timer.cancel();
  boost::system::error_code ignored;
  probe->socket.close(ignored);
  co_return failure;
}

}  // namespace

// The strand keeps the timer's handler and the probe coroutine from touching the socket at the
// same time when several threads run the pool.
asio::awaitable<std::optional<std::string>> tcp_probe(std::string address, std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
  const auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), tcp_probe_on_strand(std::move(address), port, limit),
                                    asio::use_awaitable);
}

asio::awaitable<bool> tcp_reachable(std::string address, std::uint16_t port, std::chrono::milliseconds limit) {
  co_return !(co_await tcp_probe(std::move(address), port, limit));
}

// An empty list matches nothing. Only the stored side is trimmed: " SHA256:abc " equals
// "SHA256:abc", while a difference in case fails.
bool pinned_print_matches(std::string_view fingerprint, const std::vector<std::string>& prints) {
  for (const auto& print : prints)
    if (common::trim_white_space(print) == fingerprint) return true;
  return false;
}

asio::awaitable<DialResult> peer_ssh_connect(asio::any_io_executor pool, PeerDial dial,
                                             std::chrono::milliseconds limit) {
  auto owner = ssh::SessionOwner::create(pool);
  if (!owner)
    co_return std::unexpected(peer_err("connectFail", {dial.address + ":" + std::to_string(dial.port),
                                                       "cannot create an SSH session"}));
  co_return co_await asio::co_spawn(owner->executor(), dial_on_owner(owner, std::move(dial), limit),
                                    asio::use_awaitable);
}

asio::awaitable<bool> peer_ssh_connect_timed(asio::any_io_executor pool, LinkCfg cfg,
                                             std::chrono::milliseconds limit) {
  auto key = load_link_key(cfg.linkId);
  if (!key) co_return false;
  auto owner = ssh::SessionOwner::create(pool);
  if (!owner) co_return false;
  // Past the probe's limit the whole dial, login included, is abandoned.
  auto timer = std::make_shared<asio::steady_timer>(owner->executor(), limit);
  timer->async_wait([owner, timer](boost::system::error_code ec) {
    if (!ec) owner->stop();
  });
  PeerDial dial{cfg.lanAddr, cfg.lanPort, std::string(kLanUser), std::move(*key), {cfg.lanFp}};
  // With the default limits the outer timer fires first, at 4 s against 20 s, and unlike the
  // dial's own it also covers the login.
  auto connection = co_await asio::co_spawn(owner->executor(), dial_on_owner(owner, std::move(dial), kPeerDialLimit),
                                            asio::use_awaitable);
  // The timer may have stopped the owner just after the login succeeded, so a connection alone
  // does not prove it was in time.
  const bool in_time = connection.has_value() && !owner->stopping();
  owner->stop();
  // The timer's wait holds the owner, and with it the socket.
  asio::post(owner->executor(), [timer] { timer->cancel(); });
  co_return in_time;
}

}  // namespace corvella::peer
