#include "daemon_link/requests.hpp"

#include "daemon_link/proto/frame.hpp"

namespace corvella::daemon_link {

namespace asio = boost::asio;

asio::awaitable<std::vector<SessionInfo>> daemon_list(std::shared_ptr<DaemonClient> client,
                                                      std::chrono::steady_clock::duration limit) {
  auto& core = client->core();
  OneShot<std::vector<SessionInfo>> waiter(core.panes.io);
  {
    std::lock_guard lock(core.waiters_mu);
    core.pending_lists.push_back(waiter);
  }
  // A waiter left behind is answered (and dropped) by the next list.
  if (!client->send_op("", op::List{})) co_return std::vector<SessionInfo>{};
  auto answer = co_await waiter.wait_for(limit);
  co_return answer.value_or(std::vector<SessionInfo>{});
}

asio::awaitable<AttachAnswer> daemon_attach(std::shared_ptr<DaemonClient> client, std::string session,
                                            std::optional<std::uint64_t> since,
                                            std::chrono::steady_clock::duration limit) {
  auto& core = client->core();
  OneShot<AttachAnswer> waiter(core.panes.io);
  {
    std::lock_guard lock(core.waiters_mu);
    auto [it, fresh] = core.pending_attaches.try_emplace(session, waiter);
    if (!fresh) {
      // The newer request takes the slot; the older one ends at once.
      it->second.drop();
      it->second = waiter;
    }
  }
  if (!client->send_op(session, op::Attach{since})) {
    std::lock_guard lock(core.waiters_mu);
    if (auto it = core.pending_attaches.find(session);
        it != core.pending_attaches.end() && it->second.same_slot(waiter))
      core.pending_attaches.erase(it);
    co_return std::unexpected(
        std::string(session.size() > kMaxSessionIdBytes ? kSessionIdTooLong : kConnectionLost));
  }
  auto answer = co_await waiter.wait_for(limit);
  if (answer) co_return std::move(*answer);
  {
    // Only our own waiter is removed: a newer attach of the same session
    // keeps its slot.
    std::lock_guard lock(core.waiters_mu);
    if (auto it = core.pending_attaches.find(session);
        it != core.pending_attaches.end() && it->second.same_slot(waiter))
      core.pending_attaches.erase(it);
  }
  co_return std::unexpected(std::string(kNoAnswer));
}

}  // namespace corvella::daemon_link
