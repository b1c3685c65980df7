#pragma once
// Which tabs of each PC take part in a link: the other PC's tabs become
// remote panes of this PC's coordination state, and the inviting PC's LAN
// address reaches the invited PC's record.

#include "coord/coord_pane.hpp"
#include "peer/peer_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace corvella::peer {

// A PC sends its one tab of the link, or none; a few leave room, and a
// longer list cannot fill the registry and the window's list. The tabs of
// that PC that ask something of this one are kept to as many.
inline constexpr std::size_t kPanesKept = 8;

// Queues this PC's presence letter for the other PC of the link: its tab
// of the link, its version and, on the inviting PC, where its LAN server
// answers. An invited PC whose helper tab is not open asks its window to
// open it, at most once in two minutes. Never fails.
boost::asio::awaitable<void> send_presence(std::shared_ptr<PeerState> state, std::string link_id);

// Applies a presence letter of the other PC of the link.
boost::asio::awaitable<void> apply_presence(std::shared_ptr<PeerState> state, std::string link_id,
                                            Letter letter);

// The lead tab of a link this PC hosts; found by name (once, then kept)
// when its session is gone and the lead was not bound to one tab.
std::optional<coord::CoordPane> find_link_pane(const std::shared_ptr<PeerState>& state,
                                               const std::string& link_id);

// Whether the mailbox carrier sends presence again now: always while the
// other PC is heard from, else once in five minutes.
bool presence_due(const std::shared_ptr<PeerState>& state, const std::string& link_id);

// The registry id of a pane `sid` of the other PC of a link.
std::string remote_pane_id(std::string_view link_id, std::string_view sid);

}  // namespace corvella::peer
