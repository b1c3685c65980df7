/*
 * Ends links and clears up what they leave behind. peer_remove_body is the main path: it stops the
 * link's work, sends a "bye" if the link is reachable, drops the local link, and then has the
 * mailbox removed (host) or left (guest). A mailbox step that fails can be put on record for a
 * later try, in `owed` for a host and in `leaves` for a guest.
 */
#include "peer/ending.hpp"

#include "coord/sleep.hpp"
#include "peer/errors.hpp"
#include "peer/keys.hpp"
#include "peer/owed.hpp"
#include "peer/owed_work.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mbox_commands.hpp"

namespace corvella::peer {

namespace asio = boost::asio;

// `state` is a reference, so it must outlive the whole await; the callers here await the call
// directly.
asio::awaitable<std::expected<std::string, std::string>> host_mbox_verb(const std::shared_ptr<PeerState>& state,
                                                                        std::string server_id, std::string link,
                                                                        std::string verb) {
  if (!state->deps.servers) co_return std::unexpected(std::string("peer link not started"));
  co_return co_await mbox_command(*state->deps.servers, std::move(server_id), std::move(link), std::move(verb));
}

asio::awaitable<std::expected<void, std::string>> remove_mailbox_or_owe(const std::shared_ptr<PeerState>& state,
                                                                        std::string server_id, std::string link) {
  auto removed = co_await host_mbox_verb(state, server_id, link, "remove");
  if (removed) co_return std::expected<void, std::string>();
  // The error goes back to the caller even when the debt is recorded, so peer_remove_body can
  // report cleanupFail for a removal that is still on the list.
  if (state->deps.servers && state->deps.servers->owed) state->deps.servers->owed->add(server_id, link);
  co_return std::unexpected(std::move(removed.error()));
}

asio::awaitable<std::expected<void, std::string>> peer_remove_body(std::shared_ptr<PeerState> state,
                                                                   std::string link_id, EndingTimings timings) {
  if (!state) co_return std::unexpected(std::string("peer link not started"));
  const auto cfg = link_cfg_of(state, link_id);
  if (!cfg) co_return std::unexpected(peer_err("noLinkThat"));
  // Loaded before the drop deletes it: a guest's leave still needs it.
  auto key = load_link_key(link_id);
  // Read before drop_link takes the link away. A link that is not "online" still counts as
  // reachable while it has a carrier.
  const bool reachable = state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    return it != table.end() && (it->second.status == "online" || it->second.carrier.has_value());
  });
  // The link ends now: files on their way stop before the "bye" has its time.
  stop_link_work(state, link_id);
  if (reachable) {
    (void)send_letter(state, link_id, boost::json::object{{"k", "bye"}});
    co_await coord::sleep_for(timings.bye);
  }
  // The local link goes before the mailbox is dealt with, so a failure below does not bring it
  // back.
  co_await drop_link(state, link_id);

  if (cfg->role == "host") {
    if (cfg->serverId.empty()) co_return std::expected<void, std::string>();
    auto removed = co_await remove_mailbox_or_owe(state, cfg->serverId, link_id);
    if (!removed) co_return std::unexpected(peer_err("cleanupFail", {removed.error()}));
    co_return std::expected<void, std::string>();
  }
  // Without an address or a key no leave can be sent, and dropping the local link was the whole
  // removal.
  if (cfg->addr.empty() || !key) co_return std::expected<void, std::string>();
  OwedLeave where{link_id, cfg->addr, cfg->port, cfg->user, cfg->hostFps, now_seconds()};
  auto left = co_await mailbox_leave(state->deps.io, where, *key);
  if (left) co_return std::expected<void, std::string>();
  // The key stays for the later tries of the leave.
  if (!save_link_key(link_id, *key)) co_return std::unexpected(peer_err("cleanupFail", {left.error()}));
  // Recorded only once the key is stored again, since a later try needs both. The caller then sees
  // success, unlike a host whose mailbox removal failed.
  if (state->deps.leaves) state->deps.leaves->record(std::move(where));
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<void, std::string>> peer_cancel_invite_body(std::shared_ptr<PeerState> state,
                                                                          std::string link_id, EndingTimings timings) {
  if (!state) co_return std::unexpected(std::string("peer link not started"));
  const auto cfg = link_cfg_of(state, link_id);
  // Only an open invite is withdrawn here; a joined link ends by disconnecting.
  if (!cfg || cfg->role != "host" || cfg->state != "inviting") co_return std::unexpected(peer_err("noInvite"));
  co_return co_await peer_remove_body(std::move(state), std::move(link_id), timings);
}

// Waits first, then removes the mailbox and drops the link last. The mailbox result can be
// ignored: a failure does not keep the link, and remove_mailbox_or_owe has already dealt with the
// debt.
asio::awaitable<void> remove_link_later(std::shared_ptr<PeerState> state, std::string link_id, std::string server_id,
                                        EndingTimings timings) {
  co_await coord::sleep_for(timings.denied);
  if (!server_id.empty()) (void)co_await remove_mailbox_or_owe(state, server_id, link_id);
  co_await drop_link(state, link_id);
}

// Sends the cancel for `new_link` over `via_link`, another link. Its answer is ignored, so the new
// link's mailbox is removed even if the request fails.
asio::awaitable<void> cancel_more_link(std::shared_ptr<PeerState> state, std::string via_link, std::string new_link,
                                       std::string server_id) {
  boost::json::value request = boost::json::object{{"op", "more_cancel"}, {"link", new_link}};
  (void)co_await request_on_link(state, via_link, std::move(request), 20);
  if (!server_id.empty()) (void)co_await remove_mailbox_or_owe(state, server_id, new_link);
}

}  // namespace corvella::peer
