#pragma once
// The window's changes to a link: its name, whether this PC takes more
// helper tabs, and which local tab leads it or serves it as helper. Each
// is saved, and the coordination state and the other PC follow.

#include "coord/coord_pane.hpp"
#include "peer/peer_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::peer {

// What a host link calls its lead: the name the registry gives the lead's
// pane, cleaned as every pane name is. The invite carries it to the other PC,
// so this PC's rows and letters name the lead by it too.
std::string lead_name_of(const coord::CoordPane& lead);

// A link's name as the person gave it: cleaned and cut to 40 characters;
// none when that leaves nothing or a ":" (it would split a pane address).
std::optional<std::string> link_name_of(std::string_view asked);

// A rename answers the name the link now holds (the one asked, cleaned), so
// that whoever asked reports what was stored; the others answer nothing.
// Each fails with "peer link not started", peer.err.badName or
// peer.err.noLinkThat.
boost::asio::awaitable<std::expected<std::string, std::string>> peer_rename_body(std::shared_ptr<PeerState> state,
                                                                                 std::string link_id,
                                                                                 std::string name);
boost::asio::awaitable<std::expected<void, std::string>> peer_set_more_body(std::shared_ptr<PeerState> state,
                                                                            std::string link_id, bool allow);
boost::asio::awaitable<std::expected<void, std::string>> peer_lead_ready_body(std::shared_ptr<PeerState> state,
                                                                              std::string link_id,
                                                                              std::string session_id,
                                                                              std::string name);
// `skip`: the person lets this helper take the other PC's prompts without
// being asked (the window keeps that choice per link).
boost::asio::awaitable<std::expected<void, std::string>> peer_helper_ready_body(
    std::shared_ptr<PeerState> state, std::string link_id, std::string session_id, std::string name,
    bool skip);

}  // namespace corvella::peer
