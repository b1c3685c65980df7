#pragma once
// What this PC does with each letter a carrier brings in: repeats and
// letters of an invite not yet joined are dropped, requests are served on
// tasks of their own (a few at a time per link), answers complete the
// request that waits for them, and a join letter becomes the host's join ask.

#include "peer/peer_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace corvella::peer {

// How many letter ids a link remembers to drop repeats.
inline constexpr std::size_t kRecentIds = 2000;

// Handles one letter of a link that connection `carrier_id` delivered.
// Never fails: what it cannot use it drops.
boost::asio::awaitable<void> handle_letter(std::shared_ptr<PeerState> state, std::string link_id,
                                           Letter letter, std::uint64_t carrier_id);

// Answers one "req" letter with a "rep" letter; holds `slot` until then.
boost::asio::awaitable<void> serve_request_letter(std::shared_ptr<PeerState> state, std::string link_id,
                                                  Letter letter, RequestSlots::Permit slot);

// The answer while this PC serves no requests from a linked PC.
boost::asio::awaitable<boost::json::value> refuse_peer_request(std::shared_ptr<PeerState> state,
                                                               std::string link_id, Letter letter);

}  // namespace corvella::peer
