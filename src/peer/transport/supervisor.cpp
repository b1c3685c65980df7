/*
 * Keeps one link going until it is stopped or gone. Each cycle reads the link's current record,
 * tries the LAN when a guest has a port for it, and can go on to the mailbox within the same
 * cycle; a failure is shown with its reason before the wait. The outgoing queue and the letters
 * whose write failed outlive the cycles and are handed to both roads, so a letter can move from
 * one to the other. The LAN line loop runs on the SSH session's own executor while the supervisor
 * awaits it.
 */
#include "peer/transport/supervisor.hpp"

#include "peer/errors.hpp"
#include "peer/incoming.hpp"
#include "peer/keys.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mailbox.hpp"
#include "peer/transport/peer_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace corvella::peer {

namespace asio = boost::asio;
using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A cycle that lasted longer than this before failing starts the waits afresh.
constexpr auto kLongCycle = std::chrono::seconds(60);

// A sender that is gone counts as a stop too, since nobody could raise the signal any more.
bool stopped(const StopReceiver& stop) { return stop.raised() || stop.sender_gone(); }

// True when the stop signal came first.
asio::awaitable<bool> wait_or_stop(StopReceiver stop, std::chrono::milliseconds delay) {
  const auto ex = co_await asio::this_coro::executor;
  auto bell = std::make_shared<Doorbell>(ex);
  stop.ring_on_change(bell);
  asio::steady_timer timer(ex, delay);
  timer.async_wait([bell](boost::system::error_code) { bell->ring(); });
  // Either event rings the same bell, so the answer is read from `stop` and not from which one
  // came. A cancelled timer still rings, which is why its handler holds the bell itself.
  co_await bell->wait();
  timer.cancel();
  co_return stopped(stop);
}

// What is taken by reference lives in the frames of lan_attempt and its callers, so lan_attempt
// must await this and not detach it.
asio::awaitable<LanLoopEnd> client_loop_on_owner(std::shared_ptr<PeerState> state, std::string link_id,
                                                 ssh::Channel& channel, QueueReceiver<Letter>& outbox,
                                                 std::deque<Letter>& retry, StopReceiver stop,
                                                 const SupervisorSettings& settings) {
  co_return co_await lan_client_loop(std::move(state), std::move(link_id), channel, outbox, retry, std::move(stop),
                                     settings);
}

// The guest's LAN road for one cycle: none when it could not be opened,
// else how its run ended.
asio::awaitable<std::optional<LanLoopEnd>> lan_attempt(std::shared_ptr<PeerState> state, const LinkCfg& cfg,
                                                       QueueReceiver<Letter>& outbox, std::deque<Letter>& retry,
                                                       StopReceiver stop, const SupervisorSettings& settings) {
  auto key = load_link_key(cfg.linkId);
  if (!key) co_return std::nullopt;
  // A host that is away costs about 1.5 s here with the default settings, against up to 20 s for a
  // full dial.
  if (!co_await tcp_reachable(cfg.lanAddr, cfg.lanPort, settings.lan_probe)) co_return std::nullopt;
  PeerDial dial{cfg.lanAddr, cfg.lanPort, std::string(kLanUser), std::move(*key), {}};
  dial.prints.push_back(cfg.lanFp);
  auto connection = co_await peer_ssh_connect(state->deps.io, std::move(dial), settings.dial_limit);
  if (!connection) co_return std::nullopt;
  auto owner = (*connection)->owner();
  // Captureless: g++ 12 destroys a capturing closure twice when it is a
  // temporary inside a co_await expression, which here released the owner
  // once too often.
  auto opened = co_await (*connection)->run<ssh::Channel>(
      [](ssh::SessionOwner& on) { return ssh::open_session_channel(on.shared_from_this()); });
  if (!opened) co_return std::nullopt;
  // Declared after the connection and its owner, so it is destroyed before them.
  ssh::Channel channel = std::move(*opened);
  set_link_online(state, cfg.linkId, "online", "");
  set_link_route(state, cfg.linkId, "lan");
  co_await send_presence(state, cfg.linkId);
  auto end = co_await asio::co_spawn(
      owner->executor(), client_loop_on_owner(state, cfg.linkId, channel, outbox, retry, std::move(stop), settings),
      asio::use_awaitable);
  co_return end;
}

asio::awaitable<std::expected<ssh::SharedConnection, std::string>> mailbox_connect(
    const std::shared_ptr<PeerState>& state, const LinkCfg& cfg, const SupervisorSettings& settings) {
  if (cfg.role == "host") co_return co_await mailbox_host_connect(settings.servers, cfg);
  auto key = load_link_key(cfg.linkId);
  if (!key) co_return std::unexpected(peer_err("noKey"));
  PeerDial dial{cfg.addr, cfg.port, cfg.user, std::move(*key), cfg.hostFps};
  co_return co_await peer_ssh_connect(state->deps.io, std::move(dial), settings.dial_limit);
}

asio::awaitable<void> supervise(std::shared_ptr<SupervisorSettings> settings, std::shared_ptr<PeerState> state,
                                std::string link_id, QueueReceiver<Letter> outbox, StopReceiver stop) {
  std::deque<Letter> retry;
  std::size_t attempt = 0;
  while (!stopped(stop)) {
    // Read afresh each cycle, so that a changed address or server takes effect; a link without a
    // record ends the task.
    auto cfg = link_cfg_of(state, link_id);
    if (!cfg) co_return;
    if (cfg->role == "host" && cfg->serverId.empty()) {
      // Reached only when the guest dials this PC's LAN server.
      set_link_online(state, link_id, "offline", "");
      co_await stop.wait();
      co_return;
    }
    set_link_online(state, link_id, "connecting", "");
    const auto cycle_start = SteadyClock::now();
    std::string failure;
    // A host that gets here has a server id; a guest needs an address. With neither an address nor
    // a LAN port, a guest fails as lanNotFound without dialling.
    bool mailbox = cfg->role == "host" || !cfg->addr.empty();
    if (cfg->role == "guest" && cfg->lanPort != 0) {
      auto run = co_await lan_attempt(state, *cfg, outbox, retry, stop, *settings);
      // A run that ended without a reason ends the task; one with a reason, like a road that did
      // not open, goes on to the mailbox check in the same cycle.
      if (run && !run->reason) co_return;
    }
    if (!mailbox) {
      failure = peer_err("lanNotFound");
    } else {
      set_link_route(state, link_id, "ssh");
      auto connection = co_await mailbox_connect(state, *cfg, *settings);
      if (!connection) {
        failure = connection.error();
      } else {
        auto run = co_await mailbox_loop(state, *cfg, *connection, outbox, retry, stop);
        if (!run) {
          failure = run.error();
        } else if (*run == MailboxEnd::ended) {
          co_return;
        } else if (*run == MailboxEnd::link_gone) {
          co_await drop_link(state, link_id);
          co_return;
        } else {
          continue;  // the host is on the LAN again: dial it now
        }
      }
    }
    set_link_online(state, link_id, "offline", failure);
    // Reset before the delay is picked: after a cycle of 70 s the next wait is 2 s again.
    // Otherwise failures wait 2, 5, 15, 30, 60 and 60 s, and the index stays at 5 from then on.
    if (SteadyClock::now() - cycle_start > kLongCycle) attempt = 0;
    const auto delay = kLinkBackoff[std::min(attempt, kLinkBackoff.size() - 1)];
    ++attempt;
    if (co_await wait_or_stop(stop, delay)) co_return;
  }
}

}  // namespace

asio::awaitable<LanLoopEnd> lan_client_loop(std::shared_ptr<PeerState> state, std::string link_id,
                                            ssh::Channel& channel, QueueReceiver<Letter>& outbox,
                                            std::deque<Letter>& retry, StopReceiver stop,
                                            const SupervisorSettings& settings) {
  // Letters whose write failed before go first, in their order.
  LanLineHooks hooks = link_line_hooks(state, link_id, 0);
  auto end = co_await lan_line_loop(channel, outbox, std::move(stop), std::move(hooks), settings.lines, &retry);
  if (end.unsent) retry.push_back(std::move(*end.unsent));
  // A moved-from optional still holds a value, so without the reset the caller would find an
  // emptied letter in it.
  end.unsent.reset();
  co_return end;
}

Supervisor make_link_supervisor(SupervisorSettings settings) {
  auto shared = std::make_shared<SupervisorSettings>(std::move(settings));
  // The shared pointer is copied into the coroutine's own frame, because references to the
  // settings must hold for as long as the link runs, even if this closure is gone.
  return [shared](std::shared_ptr<PeerState> state, std::string link_id, QueueReceiver<Letter> outbox,
                  StopReceiver stop) {
    return supervise(shared, std::move(state), std::move(link_id), std::move(outbox), std::move(stop));
  };
}

}  // namespace corvella::peer
