/*
 * Presents a daemon session as an ordinary pane and looks out for sessions that have stopped
 * answering. Attaching registers the pane with an input channel, and a pump turns what arrives
 * there into frames for the daemon. Separately, a watch on the client picks sessions whose input
 * has gone unanswered and probes them with an attach; one the daemon no longer knows is reported
 * closed.
 */
#include "daemon_link/daemon_pane.hpp"

#include "daemon_link/hosted_sessions.hpp"
#include "daemon_link/requests.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvella::daemon_link {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

void attach_daemon_pane(const std::string& session_id, std::shared_ptr<DaemonClient> client) {
  // stalled_sessions passes over ids without this mark.
  mark_daemon_session(session_id);
  const panes::PaneRuntime& rt = client->panes();
  auto [tx, rx] = panes::make_pane_input_channel();
  // The pump holds the client, so an attached pane keeps it alive until the pump ends.
  asio::co_spawn(rt.io, daemon_pane_input_pump(session_id, client, std::move(rx)), asio::detached);
  // The daemon keeps the flow control; this record only takes the page's
  // acknowledgements, which the pump forwards.
  auto flow = std::make_shared<panes::PaneFlow>(rt.flow_limits);
  rt.manager->register_pane(session_id, std::move(tx), std::move(flow));
}

asio::awaitable<void> daemon_pane_input_pump(std::string id, std::shared_ptr<DaemonClient> client,
                                             panes::PaneInputReceiver inputs) {
  // When the channel runs out without a close message, the loop ends and the session is not asked
  // to close.
  while (auto msg = co_await inputs.async_recv()) {
    if (auto* data = std::get_if<panes::input::Data>(&*msg)) {
      client->send_data(id, data->bytes);
    } else if (auto* size = std::get_if<panes::input::Resize>(&*msg)) {
      // Sizes go straight to the outgoing queue while input may be held back, so a resize can
      // overtake earlier keystrokes.
      client->send_op(id, op::Resize{size->cols, size->rows});
    } else if (auto* ack = std::get_if<panes::input::Ack>(&*msg)) {
      client->send_op(id, op::Ack{ack->bytes});
    } else {
      // Input still waiting for the shell goes with it; the close does not
      // wait behind it.
      client->send_op(id, op::Close{});
      client->core().inputs.forget(id);
      break;
    }
  }
  inputs.close();
}

std::vector<std::pair<std::string, std::uint64_t>> stalled_sessions(ClientCore& core,
                                                                    const LinkLimits& limits) {
  // Gathered under positions_mu alone, which is released before the two other locks are taken, so
  // it never nests with them.
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  {
    std::lock_guard lock(core.positions_mu);
    for (const auto& [id, position] : core.positions) {
      if (!is_daemon_session(id)) continue;
      const auto waited = core.panes.road->pending().input_unanswered_for(id);
      // The cast drops fractions: with the default limit of 3 seconds, 3.9 counts as 3 and is
      // passed over, while 4.0 is stalled.
      if (!waited || std::chrono::duration_cast<std::chrono::seconds>(*waited) <= limits.stall_after)
        continue;
      candidates.emplace_back(id, position);
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> retained;
  std::lock_guard waiters(core.waiters_mu);
  std::lock_guard probes(core.probe_mu);
  const auto now = Clock::now();
  for (auto& c : candidates) {
    // A reattach in progress answers for the session already.
    if (core.pending_attaches.contains(c.first)) continue;
    auto it = core.last_probe.find(c.first);
    if (it != core.last_probe.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second) < limits.probe_gap)
      continue;
    // Stamped when picked, not when answered, so the next tick does not start a second probe while
    // this one runs.
    core.last_probe[c.first] = now;
    retained.push_back(std::move(c));
  }
  return retained;
}

asio::awaitable<void> daemon_session_probe(std::shared_ptr<DaemonClient> client, std::string id,
                                           std::uint64_t position,
                                           std::chrono::steady_clock::duration limit) {
  // From the position already received, so nothing is replayed twice.
  auto answer = co_await daemon_attach(client, id, position, limit);
  // A timeout or a lost link says nothing about the session itself, so only the daemon's own "no
  // such session" goes on to close the pane.
  if (answer || answer.error() != kDaemonNoSuchSession) co_return;
  auto& core = client->core();
  {
    std::lock_guard lock(core.positions_mu);
    // Without a position the session is no longer a candidate for stalled_sessions.
    core.positions.erase(id);
  }
  core.panes.road->emit_pane_closed(id, kSessionGone);
}

namespace {

asio::awaitable<void> daemon_stall_watch(std::weak_ptr<DaemonClient> weak, LinkLimits limits) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(limits.stall_tick);
    co_await timer.async_wait(asio::use_awaitable);
    // Held weakly between ticks, so the watch does not keep the client alive; once it is dropped
    // or its link is dead, the next tick ends the loop.
    auto client = weak.lock();
    if (!client || !client->alive()) co_return;
    for (auto& [id, position] : stalled_sessions(client->core(), limits))
      asio::co_spawn(client->panes().io, daemon_session_probe(client, id, position, limits.attach),
                     asio::detached);
  }
}

}  // namespace

void start_stall_watch(const std::shared_ptr<DaemonClient>& client, const LinkLimits& limits) {
  asio::co_spawn(client->panes().io, daemon_stall_watch(client, limits), asio::detached);
}

}  // namespace corvella::daemon_link
