#pragma once
// Ending a link: the other PC hears "bye" when it can, the link goes from
// this PC at once, and the link's traces on the mailbox server are taken
// off; server work that fails is written down and done later.

#include "peer/peer_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace corvella::peer {

struct EndingTimings {
  std::chrono::milliseconds bye{1500};    // the "bye" letter's time to leave before the link goes
  std::chrono::milliseconds denied{8000};  // a denied join's time to reach the other PC
};

// The procedure of the window's "disconnect": null, or peer.err.noLinkThat,
// peer.err.cleanupFail with the server's reason.
boost::asio::awaitable<std::expected<void, std::string>> peer_remove_body(std::shared_ptr<PeerState> state,
                                                                          std::string link_id,
                                                                          EndingTimings timings = {});

// Withdraws an invite nobody joined yet; peer.err.noInvite for any link
// that is not this PC's open invite.
boost::asio::awaitable<std::expected<void, std::string>> peer_cancel_invite_body(std::shared_ptr<PeerState> state,
                                                                                 std::string link_id,
                                                                                 EndingTimings timings = {});

// After the denial of a join: removes the link's mailbox and the link
// once the deny letter had its time. Reports nothing.
boost::asio::awaitable<void> remove_link_later(std::shared_ptr<PeerState> state, std::string link_id,
                                               std::string server_id, EndingTimings timings = {});

// When the other PC refused a further helper link: asks it over `via_link`
// to forget `new_link`, then removes that link's mailbox on `server_id`.
boost::asio::awaitable<void> cancel_more_link(std::shared_ptr<PeerState> state, std::string via_link,
                                              std::string new_link, std::string server_id);

// The host's verb for `link` on its saved server; the error when the
// host has no login there or the server refused.
boost::asio::awaitable<std::expected<std::string, std::string>> host_mbox_verb(const std::shared_ptr<PeerState>& state,
                                                                               std::string server_id,
                                                                               std::string link, std::string verb);

// The host's "remove" of `link`'s mailbox; a failed one is owed. The error, if any.
boost::asio::awaitable<std::expected<void, std::string>> remove_mailbox_or_owe(
    const std::shared_ptr<PeerState>& state, std::string server_id, std::string link);

}  // namespace corvella::peer
