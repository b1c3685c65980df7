#pragma once
// Coordination requests across a link. This PC hands a request aimed at a
// pane of a linked PC over to that PC and brings its reply back; and it
// serves what a linked PC asks of its own panes, only the ops its role on
// the link allows and only for its own tab of that link.

#include "coord/coord_env.hpp"
#include "coord/peer_road.hpp"
#include "peer/peer_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvella::peer {

// How long a request to a linked PC waits (whole seconds) and the budget
// the other PC gets, from the time the caller has left (none: no deadline).
struct RequestTimes {
  std::uint64_t wait = 0;
  std::uint64_t budget = 0;
};
RequestTimes request_times(std::optional<std::chrono::steady_clock::duration> left);

// The reply of the linked PC whose pane `entry` stands for. Never fails.
// `env` stages and copies the files of send and fetch (none: refused).
boost::asio::awaitable<boost::json::value> peer_request(std::shared_ptr<PeerState> state, coord::CoordEnv* env,
                                                        coord::RequestContext ctx, boost::json::object request,
                                                        coord::CoordPane entry, std::string from);

// The PCs that joined this one, sorted, each once.
std::vector<std::string> linked_pcs(const std::shared_ptr<PeerState>& state);

// The road the coordination requests take to the linked PCs.
std::shared_ptr<coord::PeerRoad> make_peer_road(std::shared_ptr<PeerState> state);

// The window's view of a pane of a linked PC: the last 60 lines of its
// screen, asked for by this PC's own tab of the link within 13 seconds.
// Errors: "peer link not started", peer.err.tabGone, noLinkThat,
// peerOffline, noLocalTab, the other PC's code or error, else readFail.
boost::asio::awaitable<std::expected<std::string, std::string>> peer_screen_body(std::shared_ptr<PeerState> state,
                                                                                std::string link_id,
                                                                                std::string sid);

// The answer to a "req" letter of the other PC of `link_id`. Never fails.
boost::asio::awaitable<boost::json::value> handle_peer_request(std::shared_ptr<PeerState> state,
                                                               std::shared_ptr<coord::CoordEnv> env,
                                                               std::string link_id, Letter letter);

}  // namespace corvella::peer
