/*
 * Works through the owed lists in a loop that has no end of its own: first the leaves, each over
 * the link's own key, then the clean-ups, over one connection per saved server. Whatever fails
 * stays in its file, and the next pass picks it up from there. No lock is held while a server is
 * being waited for, so entries may change during a pass.
 */
#include "peer/owed_work.hpp"

#include "peer/keys.hpp"
#include "peer/peer_state.hpp"
#include "peer/transport/peer_client.hpp"
#include "ssh/dial.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <set>

namespace corvella::peer {

namespace asio = boost::asio;

// The two phrases count wherever they stand in the output, so an error text that contains "no such
// link" is a success: nothing is left there to leave.
std::expected<void, std::string> judge_leave_output(std::string_view output) {
  if (output.size() >= 2 && output.starts_with("OK")) return {};
  if (output.find("no such link") != std::string_view::npos || output.find("link removed") != std::string_view::npos)
    return {};
  return std::unexpected(mbox_reason(output));
}

asio::awaitable<std::expected<void, std::string>> mailbox_leave(asio::any_io_executor pool, OwedLeave where,
                                                                std::string key, LeaveLimits limits) {
  PeerDial dial{where.addr, where.port, where.user, std::move(key), where.hostFps};
  auto connection = co_await peer_ssh_connect(pool, std::move(dial), limits.dial);
  // A refused key is no leave: a server that dropped the link and one that
  // refuses every key for a reason of its own (an authorized_keys file
  // others may write, under StrictModes) refuse alike, and the second still
  // holds the link's key line and box. Only the server's answer settles it.
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto output = co_await ssh_exec_channel(*connection, "leave", "", limits.exec);
  if (!output) co_return std::unexpected(std::move(output.error()));
  co_return judge_leave_output(*output);
}

// An entry whose key is gone is finished without a dial, as there is nothing left to log in with.
// The age is looked at only after an attempt, so even an overdue entry gets one more try.
asio::awaitable<void> retry_owed_leaves_pass(asio::any_io_executor pool, std::shared_ptr<OwedLeaves> leaves,
                                             std::uint64_t now, LeaveLimits limits) {
  const std::vector<OwedLeave> tried = leaves->read();
  std::vector<std::string> done;
  for (const auto& entry : tried) {
    auto key = load_link_key(entry.link);
    bool finished = !key;
    if (key) {
      auto left = co_await mailbox_leave(pool, entry, std::move(*key), limits);
      // Both values are unsigned: with now 100 and since 160, a plain subtraction would wrap to a
      // huge age and give up the entry at once. A clock set back counts as age 0.
      const std::uint64_t age = now > entry.since ? now - entry.since : 0;
      finished = left.has_value() || age > kOwedLeaveMaxAge;
    }
    if (!finished) continue;
    // The key goes before the entry. If the program stops in between, the next pass finds no key
    // and drops the entry then.
    delete_link_key(entry.link);
    done.push_back(entry.link);
  }
  leaves->settle(done, tried);
}

// The set joins several removes owed on one server into a single connection. A server without
// parameters or out of reach is skipped, and its entries stay owed.
asio::awaitable<void> retry_owed_cleanups_pass(MailboxServers servers) {
  std::set<std::string> server_ids;
  for (const auto& owed : servers.owed->read()) server_ids.insert(owed.serverId);
  for (const auto& id : server_ids) {
    auto params = servers.reach.server_params(id);
    if (!params) continue;
    auto connection = co_await ssh::open_ssh_connection(*params, servers.reach.dial);
    if (!connection) continue;
    co_await mbox_retry_cleanups(*connection, id, servers.owed);
  }
}

asio::awaitable<void> retry_owed_work(asio::any_io_executor pool, std::shared_ptr<OwedLeaves> leaves,
                                      MailboxServers servers, std::chrono::seconds every) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    co_await retry_owed_leaves_pass(pool, leaves, now_seconds());
    co_await retry_owed_cleanups_pass(servers);
    // The pause starts when both passes have ended, so a slow pass delays the next one and two
    // never overlap in this loop.
    pause.expires_after(every);
    (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace corvella::peer
