/*
 * Starts, stops and restarts the loopback listener and hands each accepted connection to a
 * coroutine of its own. gateway_configure and gateway_stop hold the lock on GatewayInner
 * throughout their changes, so they run one after another. A start stops the old listener, loads
 * the token, binds, and only then spawns gateway_listen_task. That task accepts on the handle's
 * strand until the stop fires or the acceptor is closed.
 */
#include "gateway/service.hpp"

#include "common/blocking.hpp"
#include "gateway/connection.hpp"
#include "gateway/token.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

namespace corvella::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;

// Once the accept loop is spawned, the acceptor is touched only on this strand, because Asio
// sockets must not be used from two threads at once.
struct ListenerHandle {
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<tcp::acceptor> acceptor;
};

std::optional<Slots::Permit> Slots::try_take() {
  std::size_t n = free_.load();
  // A failed exchange reloads n, so the loop sees permits taken meanwhile and the count cannot
  // drop below zero. shared_from_this() requires the Slots to be owned by a shared_ptr.
  while (n > 0)
    if (free_.compare_exchange_weak(n, n - 1)) return Permit(shared_from_this());
  return std::nullopt;
}

namespace {

bool loopback_peer(const tcp::endpoint& peer) {
  const auto a = peer.address();
  if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
  if (a.is_v6()) return a.to_v6() == asio::ip::address_v6::loopback();
  return false;
}

// The client a connection's place is counted for: its address.
std::uint64_t client_of(const tcp::endpoint& peer) {
  const auto a = peer.address();
  // An IPv4 address is at most 2^32 - 1, so the IPv6 key 2^32 cannot collide with one.
  if (a.is_v4()) return a.to_v4().to_uint();
  return std::uint64_t{1} << 32;  // the one IPv6 client loopback_peer lets in
}

asio::awaitable<void> gateway_listen_task(std::shared_ptr<ListenerHandle> handle,
                                          std::shared_ptr<GatewayApp> app, std::shared_ptr<StopCore> stop) {
  auto connection_places = std::make_shared<common::ConnectionPlaces>(app->limits.connection_slots_per_client,
                                                                      app->limits.connection_slots);
  auto request_slots = std::make_shared<Slots>(app->limits.request_slots);
  auto& acceptor = *handle->acceptor;
  StopWatch watch(stop, [handle] {
    // Posted, since the stop may fire on another thread. The close also ends a pending accept,
    // which wakes the loop.
    asio::post(handle->strand, [handle] {
      boost::system::error_code ignored;
      handle->acceptor->close(ignored);
    });
  });
  asio::steady_timer pause(handle->strand);
  while (!stop->fired() && acceptor.is_open()) {
    auto [ec, sock] =
        co_await acceptor.async_accept(asio::make_strand(app->io), asio::as_tuple(asio::use_awaitable));
    // Checked before ec: closing the acceptor ends the accept with an error, which would otherwise
    // cost a retry pause before the loop ends.
    if (stop->fired() || !acceptor.is_open()) break;
    if (ec) {
      // Without the pause, an error that persists, such as running out of file descriptors, would
      // make this loop spin.
      pause.expires_after(app->limits.accept_retry);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code peer_ec;
    const auto peer = sock.remote_endpoint(peer_ec);
    if (peer_ec || !loopback_peer(peer)) continue;  // closed unanswered, no permit taken
    auto ex = sock.get_executor();
    // Made room for another: its wait for the head ends at once, on its
    // own strand, and it is closed unanswered.
    auto deadline = std::make_shared<asio::steady_timer>(ex, app->limits.head_time);
    auto make_room = [ex, weak = std::weak_ptr<asio::steady_timer>(deadline)] {
      // The timer is held weakly, so a call that comes after the connection has ended does
      // nothing.
      asio::post(ex, [weak] {
        if (auto d = weak.lock()) d->expires_at(asio::steady_timer::time_point::min());
      });
    };
    if (auto place = connection_places->take(client_of(peer), std::move(make_room))) {
      asio::co_spawn(ex, gateway_request(std::move(sock), app, stop, std::move(*place), deadline, request_slots),
                     asio::detached);
    } else {
      asio::co_spawn(ex, gateway_accept_limit(std::move(sock)), asio::detached);
    }
  }
}

// Closes the listening socket on its own strand and waits until it is, so
// that a rebind right after finds the port free.
asio::awaitable<void> close_listener(std::shared_ptr<ListenerHandle> handle) {
  // The job borrows the handle, which this frame holds until the job ends,
  // and is a named local: g++ 12 destroys an owning closure made as a
  // temporary inside a co_await expression twice.
  ListenerHandle* borrowed = handle.get();
  auto close = [borrowed]() -> asio::awaitable<void> {
    boost::system::error_code ignored;
    borrowed->acceptor->close(ignored);
    co_return;
  };
  co_await asio::co_spawn(handle->strand, std::move(close), asio::use_awaitable);
}

asio::awaitable<void> stop_listener(GatewayInner& inner) {
  // The caller holds inner's lock. The listener is taken out of inner before the wait, so a second
  // stop finds nothing to close; port and error texts stay.
  inner.shutdown.reset();
  if (auto handle = std::exchange(inner.listener, nullptr)) co_await close_listener(std::move(handle));
}

std::expected<std::shared_ptr<ListenerHandle>, std::pair<std::string, std::string>> bind_listener(
    const asio::any_io_executor& io, std::uint16_t port) {
  auto handle = std::make_shared<ListenerHandle>(ListenerHandle{asio::make_strand(io), nullptr});
  handle->acceptor = std::make_shared<tcp::acceptor>(handle->strand);
  auto& acc = *handle->acceptor;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  acc.open(at.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so ec keeps the first failure.
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc.bind(at, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) return handle;
  if (ec == asio::error::address_in_use)
    return std::unexpected(std::pair<std::string, std::string>(
        "inUse", "port " + std::to_string(port) + " is already in use by another program"));
  return std::unexpected(std::pair<std::string, std::string>(
      "other", "could not listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()));
}

void record_failure(GatewayInner& inner, std::string code, std::string text) {
  // Printed before text is moved from.
  std::fprintf(stderr, "[gateway] %s\n", text.c_str());
  std::fflush(stderr);
  inner.errorCode = std::move(code);
  inner.error = std::move(text);
}

}  // namespace

asio::awaitable<void> gateway_stop(std::shared_ptr<GatewayApp> app) {
  auto inner = co_await app->state->lock_inner();
  co_await stop_listener(*inner);
}

asio::awaitable<GatewayStatus> gateway_configure(std::shared_ptr<GatewayApp> app, bool enabled,
                                                 std::uint16_t port, bool no_ask) {
  // Stored before waiting for the lock, so it takes effect even while another configure is still
  // busy, and on calls that change nothing else.
  app->coord->gatewayForever.store(no_ask);
  auto inner = co_await app->state->lock_inner();
  if (!enabled) {
    co_await stop_listener(*inner);
    inner->errorCode.clear();
    inner->error.clear();
    co_return status_of(*inner);
  }
  // Already running on this port: connections and token are left alone.
  if (inner->shutdown && inner->port == port) co_return status_of(*inner);
  // From here the old listener is gone, so a failure below leaves none running. Moving from 8080
  // to a taken port 9090 ends with running false, port 9090 and "inUse".
  co_await stop_listener(*inner);
  inner->port = port;
  inner->errorCode.clear();
  inner->error.clear();

  GatewayState& state = *app->state;
  auto load = [&state] { return load_gateway_token(state); };
  auto loaded = co_await common::run_blocking(app->blocking, load);
  // Two layers can fail: the outer result is run_blocking's, the inner one the token loader's.
  if (!loaded || !*loaded) {
    record_failure(*inner, "other",
                   loaded ? loaded->error() : "the token could not be loaded: " + loaded.error());
    co_return status_of(*inner);
  }
  // Binding port 0 would let the system pick a port that inner->port does not show.
  if (port == 0) {
    record_failure(*inner, "other", "no port set");
    co_return status_of(*inner);
  }
  auto bound = bind_listener(app->io, port);
  if (!bound) {
    record_failure(*inner, bound.error().first, bound.error().second);
    co_return status_of(*inner);
  }
  // Set before the spawn, because the accept loop takes its stop receiver from it.
  inner->shutdown.emplace();
  inner->listener = *bound;
  asio::co_spawn((*bound)->strand, gateway_listen_task(*bound, app, inner->shutdown->receiver()),
                 asio::detached);
  co_return status_of(*inner);
}

}  // namespace corvella::gateway
