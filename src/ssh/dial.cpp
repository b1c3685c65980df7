/*
 * Opens a signed-in SSH connection, going through jump servers where the parameters name one.
 * open_ssh_connection starts the dial as a separate coroutine and lets it race a timer for a
 * one-place slot. The dial recurses to the hop that needs no jump, connects that one by TCP, and
 * on the way back tunnels each further hop through the one before it. Both kinds of hop end in the
 * same handshake, host-key check and sign-in, run on that hop's own executor. Owners are
 * registered in a shared scope before their hop starts, so a failure or timeout can stop them
 * together.
 */
#include "ssh/dial.hpp"

#include "config/connect_params.hpp"
#include "ssh/channel.hpp"
#include "ssh/host_key.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/splice.hpp"
#include "ssh/wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>

namespace corvella::ssh {

namespace asio = boost::asio;
using asio::ip::tcp;
using DialResult = std::expected<SharedConnection, std::string>;
using HopResult = std::expected<void, std::string>;

namespace {

constexpr std::size_t kTunnelBuffer = 64 * 1024;

long whole_seconds(std::chrono::milliseconds d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// 15000 ms reads as "15", 1500 ms as "1.5" and 250 ms as "0.25".
std::string seconds_text(std::chrono::milliseconds d) {
  // Limits under a second (tests) still read as a number of seconds.
  return d.count() % 1000 == 0 ? std::to_string(whole_seconds(d)) : fmt::format("{:g}", d.count() / 1000.0);
}

// Errors that outer hops must pass on untouched, because the prefix has to stay at the front. If A
// goes through B and B through C, a failed connect to C is wrapped once, as JUMP_FAIL with C's id,
// while B is dialled; the level dialling A then returns it as it is.
bool is_final_code(std::string_view e) {
  return e.starts_with(kJumpFailPrefix) || e.starts_with(kHostKeyChangedPrefix) ||
         e.starts_with(kHostKeyUnknownPrefix);
}

// Handshake, host-key check and sign-in of one hop whose socket the owner
// has adopted; on the owner's strand.
asio::awaitable<HopResult> handshake_and_sign_in(std::shared_ptr<SessionOwner> owner,
                                                 const config::ConnectParams& params, const DialOptions& options,
                                                 Deadline deadline, bool tunnelled) {
  ssh_session s = owner->session();
  // ssh_connect is called again while it answers SSH_AGAIN. An empty rc means the handshake did
  // not finish: the owner was stopped or the deadline passed. Stopping is asked about first, so a
  // cancelled dial is not reported as a timeout.
  auto rc = co_await owner->drive([&] { return ssh_connect(s); }, SSH_AGAIN, deadline);
  if (!rc) {
    if (owner->stopping()) co_return std::unexpected(std::string(kConnectionClosed));
    co_return std::unexpected(fmt::format("connect timed out ({}s)", seconds_text(options.direct_limit)));
  }
  if (*rc != SSH_OK)
    co_return std::unexpected(
        fmt::format("{}: {}", tunnelled ? "connect via jump failed" : "connect failed", session_error(s)));

  // The host key decides before any secret goes out.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key)
    co_return std::unexpected(fmt::format("{}: {}", tunnelled ? "connect via jump failed" : "connect failed",
                                          "the server sent no host key"));
  auto id = host_key_identity(key);
  // Freed before the identity is checked, so the error return below does not leak it.
  ssh_key_free(key);
  if (!id) co_return std::unexpected(fmt::format("connect failed: {}", id.error()));
  // Looked up under the hop's own host and port, also when the bytes come through a tunnel. A
  // changed or unknown key ends the hop here, and its code carries the host, port and key detail
  // for the caller.
  auto verdict = check_known_host(options.known_hosts, params.host, params.port, id->algorithm, id->fingerprint);
  if (!verdict) co_return std::unexpected(fmt::format("known_hosts: {}", verdict.error()));
  if (*verdict == KnownHostVerdict::changed)
    co_return std::unexpected(fmt::format("{}{}:{}:{}", kHostKeyChangedPrefix, params.host, params.port, id->detail()));
  if (*verdict == KnownHostVerdict::unknown)
    co_return std::unexpected(fmt::format("{}{}:{}:{}", kHostKeyUnknownPrefix, params.host, params.port, id->detail()));

  auto signed_in = co_await ssh_authenticate(*owner, params, options.auth);
  if (!signed_in) co_return std::unexpected(signed_in.error());
  owner->start_pump(options.liveness);
  co_return HopResult{};
}

void set_hop_options(SessionOwner& owner, const config::ConnectParams& params) {
  ssh_session s = owner.session();
  // The host is given only for libssh's messages: the socket is ours.
  ssh_options_set(s, SSH_OPTIONS_HOST, params.host.c_str());
  // libssh reads an unsigned int through this pointer, so the port is copied into that type first.
  const unsigned int port = params.port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, params.user.c_str());
}

// A direct hop: lookup, TCP connect and handshake under one limit.
asio::awaitable<HopResult> dial_direct(std::shared_ptr<SessionOwner> owner, config::ConnectParams params,
                                       DialOptions options) {
  // One fixed point in time for three phases: with the default 15 s, a lookup of 2 s and a connect
  // of 3 s leave 10 s for the handshake.
  const auto deadline = Clock::now() + options.direct_limit;
  const auto timed_out = [&] {
    return std::unexpected(fmt::format("connect timed out ({}s)", seconds_text(options.direct_limit)));
  };
  asio::steady_timer limit(owner->executor(), deadline);
  // wait answers with the number given to the callback that fired: 0 for the limit, 1 for the
  // work. The connect phase below uses the same numbers.
  Wake limit_wake(owner->executor());
  limit.async_wait(limit_wake.callback(0));

  // The lookup and the connect report into shared state: a late answer
  // after the limit finds it still there.
  struct Lookup {
    boost::system::error_code ec;
    tcp::resolver::results_type endpoints;
  };
  auto lookup = std::make_shared<Lookup>();
  tcp::resolver resolver(owner->executor());
  resolver.async_resolve(params.host, std::to_string(params.port),
                         [lookup, w = limit_wake.callback(1)](boost::system::error_code ec, auto results) {
                           // Stored before the wake, since the waiting coroutine reads both as
                           // soon as it resumes.
                           lookup->ec = ec;
                           lookup->endpoints = std::move(results);
                           w(ec);
                         });
  const int resolved = co_await limit_wake.wait();
  resolver.cancel();
  if (owner->stopping()) co_return std::unexpected(std::string(kConnectionClosed));
  if (resolved == 0) co_return timed_out();
  if (lookup->ec) co_return std::unexpected(fmt::format("connect failed: {}", lookup->ec.message()));

  auto socket = std::make_shared<tcp::socket>(owner->executor());
  auto connect_ec = std::make_shared<boost::system::error_code>();
  Wake connect_wake(owner->executor());
  // A second wait on the same timer, so the connect gets only what the lookup left of the limit.
  // The connect has its own Wake because the first one has already given its answer.
  limit.async_wait(connect_wake.callback(0));
  asio::async_connect(*socket, lookup->endpoints,
                      [connect_ec, w = connect_wake.callback(1)](boost::system::error_code ec, const auto&) {
                        *connect_ec = ec;
                        w(ec);
                      });
  const int connected = co_await connect_wake.wait();
  limit.cancel();
  if (owner->stopping() || connected == 0) {
    boost::system::error_code ignored;
    socket->close(ignored);  // the pending connect ends with it
    if (owner->stopping()) co_return std::unexpected(std::string(kConnectionClosed));
    co_return timed_out();
  }
  if (*connect_ec) co_return std::unexpected(fmt::format("connect failed: {}", connect_ec->message()));

  boost::system::error_code ec;
  // SSH sends small packets back to back (a window adjustment, then a
  // request): without this each request waits for the peer's delayed
  // acknowledgement, some 40 ms per round trip.
  socket->set_option(tcp::no_delay(true), ec);
  socket->non_blocking(true, ec);
  // From here the tcp::socket no longer owns the descriptor, so it must be closed by hand if the
  // session does not adopt it.
  const int fd = socket->release(ec);
  if (ec || fd < 0) co_return std::unexpected(fmt::format("connect failed: {}", ec.message()));
  set_hop_options(*owner, params);
  if (!owner->adopt_socket(fd)) {
    ::close(fd);
    co_return std::unexpected(fmt::format("connect failed: {}", session_error(owner->session())));
  }
  co_return co_await handshake_and_sign_in(owner, params, options, deadline, false);
}

// On the jump's owner: a direct-tcpip channel to the next hop, carried to
// one end of a socketpair; answers the other end for the next hop's session.
asio::awaitable<std::expected<int, std::string>> open_tunnel(std::shared_ptr<SessionOwner> jump, std::string host,
                                                            std::uint16_t port) {
  auto channel = co_await open_direct_tcpip(jump, host, port, "127.0.0.1", 0);
  if (!channel) co_return std::unexpected(fmt::format("jump tunnel to {}:{} failed: {}", host, port, channel.error()));
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
    co_return std::unexpected(fmt::format("jump tunnel to {}:{} failed: socketpair: {}", host, port, errno));
  asio::posix::stream_descriptor near(jump->executor(), fds[1]);
  jump->spawn(splice_channel(std::move(*channel), std::move(near), kTunnelBuffer));
  // The caller now owns fds[0] and must give it to a session or close it; fds[1] went with near
  // into the splice, which runs on the jump's owner.
  co_return fds[0];
}

asio::awaitable<HopResult> dial_tunnelled(std::shared_ptr<SessionOwner> owner, int fd, config::ConnectParams params,
                                          DialOptions options) {
  set_hop_options(*owner, params);
  if (!owner->adopt_socket(fd)) {
    ::close(fd);
    co_return std::unexpected(fmt::format("connect via jump failed: {}", session_error(owner->session())));
  }
  // No deadline of its own: a tunnelled handshake is bounded by the total limit, which stops the
  // owner through the scope.
  co_return co_await handshake_and_sign_in(owner, params, options, std::nullopt, true);
}

}  // namespace

DialOptions default_dial_options(asio::any_io_executor pool) {
  DialOptions o;
  o.pool = std::move(pool);
  o.known_hosts = known_hosts_path();
  o.jump_params = [](std::string_view id) { return config::server_connect_params(id); };
  o.auth.key_roots = current_key_path_roots();
  return o;
}

// A dial can still be running after cancel and create another owner; the flag makes that one stop
// at once instead of being stored. Storing weak pointers means the scope does not keep a session
// alive.
void DialScope::add(const std::shared_ptr<SessionOwner>& owner) {
  std::lock_guard lock(mu_);
  if (cancelled_)
    owner->stop();
  else
    owners_.push_back(owner);
}

void DialScope::cancel() {
  std::vector<std::shared_ptr<SessionOwner>> live;
  {
    // Flag and list change under one lock, so an owner added before this is in the list and one
    // added later sees the flag. The strong pointers in live keep the owners alive until they have
    // been stopped.
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (auto& w : owners_)
      if (auto o = w.lock()) live.push_back(std::move(o));
    owners_.clear();
  }
  for (auto& o : live) o->stop();
}

asio::awaitable<DialResult> ssh_dial(const config::ConnectParams& params, std::vector<std::string>& jump_chain,
                                     const DialOptions& options, std::shared_ptr<DialScope> scope) {
  if (!params.jump_server_id) {
    auto owner = SessionOwner::create(options.pool);
    if (!owner) co_return std::unexpected(std::string("connect failed: cannot create an SSH session"));
    scope->add(owner);
    auto hop = co_await asio::co_spawn(owner->executor(), dial_direct(owner, params, options), asio::use_awaitable);
    if (!hop) co_return std::unexpected(hop.error());
    co_return std::make_shared<SshConnection>(owner, std::vector<SharedConnection>{});
  }

  const std::string& jump_id = *params.jump_server_id;
  // This runs before anything is connected, as the recursion reaches the last jump first. If A
  // goes through B and B through A, the chain grows to B, A, and the next look at A finds B
  // already there.
  if (std::find(jump_chain.begin(), jump_chain.end(), jump_id) != jump_chain.end())
    co_return std::unexpected(fmt::format("jump host cycle detected ({})", jump_id));
  // Tested before the push, so 16 jumps pass and a 17th is refused.
  if (jump_chain.size() >= kMaxJumpHops) co_return std::unexpected(std::string("jump host chain too deep"));
  jump_chain.push_back(jump_id);

  auto jump_params = options.jump_params(jump_id);
  if (!jump_params) co_return std::unexpected(fmt::format("jump host: {}", jump_params.error()));
  auto jump = co_await ssh_dial(*jump_params, jump_chain, options, scope);
  if (!jump) {
    if (is_final_code(jump.error())) co_return std::unexpected(jump.error());
    co_return std::unexpected(fmt::format("{}{}:{}@{}: {}", kJumpFailPrefix, jump_id, jump_params->user,
                                          jump_params->host, jump.error()));
  }

  const auto& jump_owner = (*jump)->owner();
  auto fd = co_await asio::co_spawn(jump_owner->executor(), open_tunnel(jump_owner, params.host, params.port),
                                    asio::use_awaitable);
  if (!fd) co_return std::unexpected(fd.error());

  auto owner = SessionOwner::create(options.pool);
  if (!owner) {
    ::close(*fd);
    co_return std::unexpected(std::string("connect via jump failed: cannot create an SSH session"));
  }
  scope->add(owner);
  auto hop = co_await asio::co_spawn(owner->executor(), dial_tunnelled(owner, *fd, params, options),
                                     asio::use_awaitable);
  if (!hop) co_return std::unexpected(hop.error());
  // Farthest jump first: for A through B through C, B's connection lists C and A's lists C, B.
  // Holding them keeps the sessions that carry the tunnel alive as long as the connection built on
  // it.
  std::vector<SharedConnection> jumps = (*jump)->jumps();
  jumps.push_back(*jump);
  co_return std::make_shared<SshConnection>(owner, std::move(jumps));
}

namespace {

struct Outcome {
  DialResult result;
};
using OutcomeSlot = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

// Parameters and options are copies because this coroutine is detached and can outlast the caller
// that gave up on it; the chain lives here since ssh_dial takes it by reference.
asio::awaitable<void> dial_into(config::ConnectParams params, DialOptions options, std::shared_ptr<DialScope> scope,
                                std::shared_ptr<OutcomeSlot> slot) {
  std::vector<std::string> chain;
  auto r = co_await ssh_dial(params, chain, options, scope);
  slot->try_send(boost::system::error_code{}, Outcome{std::move(r)});
}

}  // namespace

asio::awaitable<DialResult> open_ssh_connection(const config::ConnectParams& params, const DialOptions& options) {
  using Slot = OutcomeSlot;
  const auto ex = co_await asio::this_coro::executor;
  // Room for one outcome lets the first sender finish without a waiting receiver. The concurrent
  // kind is used since the dial and the timer may run on different threads of the pool.
  auto slot = std::make_shared<Slot>(ex, 1);
  auto scope = std::make_shared<DialScope>();

  // The dial and the limit race to fill the slot; whichever is second finds
  // it taken (or fills it for nobody) and is dropped.
  asio::co_spawn(ex, dial_into(params, options, scope, slot), asio::detached);
  asio::steady_timer limit(ex, options.total_limit);
  limit.async_wait([slot, total = options.total_limit](boost::system::error_code ec) {
    if (!ec)
      slot->try_send(boost::system::error_code{},
                     Outcome{std::unexpected(fmt::format("connection timed out ({}s)", seconds_text(total)))});
  });
  auto [ec, outcome] = co_await slot->async_receive(asio::as_tuple(asio::use_awaitable));
  limit.cancel();
  // After a receive error the outcome is a default one, which would count as success with a null
  // connection, so it is replaced before the test below.
  if (ec) outcome.result = std::unexpected(std::string("connection timed out"));
  // Abandoned or failed: every session the dial opened goes, tunnels included.
  if (!outcome.result) scope->cancel();
  co_return std::move(outcome.result);
}

}  // namespace corvella::ssh
