/*
 * Sends a request to the daemon and suspends the calling coroutine until the answer or the time
 * limit. The waiter goes into a table of the client core, under `waiters_mu`, before the send,
 * because the reader could otherwise meet a quick answer with nobody registered for it. One
 * session list answers all list waiters at once, whereas attach waiters are kept by session, one
 * for each.
 */
#include "daemon_link/requests.hpp"

#include "daemon_link/proto/frame.hpp"

namespace corvella::daemon_link {

namespace asio = boost::asio;

asio::awaitable<std::vector<SessionInfo>> daemon_list(std::shared_ptr<DaemonClient> client,
                                                      std::chrono::steady_clock::duration limit) {
  auto& core = client->core();
  common::AnswerSlot<std::vector<SessionInfo>> waiter(core.panes.io);
  {
    std::lock_guard lock(core.waiters_mu);
    core.pending_lists.push_back(waiter);
  }
  // Returns false when the waiter has already left the table, as it has once on_sessions has
  // answered it.
  auto withdraw = [&core, &waiter] {
    std::lock_guard lock(core.waiters_mu);
    return std::erase_if(core.pending_lists, [&](const auto& w) { return w.same_slot(waiter); }) > 0;
  };
  if (!client->send_op("", op::List{})) {
    // Without this the waiter would stay in the table although no request went out for it.
    withdraw();
    co_return std::vector<SessionInfo>{};
  }
  auto answer = co_await waiter.wait_for(limit, withdraw);
  co_return answer.value_or(std::vector<SessionInfo>{});
}

asio::awaitable<AttachAnswer> daemon_attach(std::shared_ptr<DaemonClient> client, std::string session,
                                            std::optional<std::uint64_t> since,
                                            std::chrono::steady_clock::duration limit) {
  auto& core = client->core();
  common::AnswerSlot<AttachAnswer> waiter(core.panes.io);
  {
    std::lock_guard lock(core.waiters_mu);
    auto [it, fresh] = core.pending_attaches.try_emplace(session, waiter);
    if (!fresh) {
      // The newer request takes the slot; the older one ends at once.
      it->second.drop();
      it->second = waiter;
    }
  }
  // Only our own waiter is removed: a newer attach of the same session
  // keeps its slot.
  auto withdraw = [&core, &session, &waiter] {
    std::lock_guard lock(core.waiters_mu);
    auto it = core.pending_attaches.find(session);
    if (it == core.pending_attaches.end() || !it->second.same_slot(waiter)) return false;
    core.pending_attaches.erase(it);
    return true;
  };
  if (!client->send_op(session, op::Attach{since})) {
    withdraw();
    // The failed send is explained from the id's length alone: an id over the limit is named as
    // the cause, anything else counts as a lost connection.
    co_return std::unexpected(
        std::string(session.size() > kMaxSessionIdBytes ? kSessionIdTooLong : kConnectionLost));
  }
  auto answer = co_await waiter.wait_for(limit, withdraw);
  // An answer may itself be a refusal from the daemon, which is passed on as it is; only a missing
  // answer becomes kNoAnswer.
  if (answer) co_return std::move(*answer);
  co_return std::unexpected(std::string(kNoAnswer));
}

}  // namespace corvella::daemon_link
