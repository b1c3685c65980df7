#pragma once
// Letters between the two PCs of a link: queuing one for whichever carrier
// runs, asking the other PC and waiting for its answer, and the small
// look-ups of a link that the carriers share.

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

namespace corvella::peer {

// The one line a letter travels as: compact JSON with sorted keys.
std::string letter_text(const Letter& letter);

// Queues the letter for the other PC without waiting: on the LAN
// connection that serves the link when it still takes letters, else on the
// link's own queue. An object without `id` gets one first.
std::expected<void, std::string> send_letter(const std::shared_ptr<PeerState>& state,
                                             const std::string& link_id, Letter letter);

// Sends `request` as a "req" letter and waits `budget_seconds` for its
// answer object; "peer.err.noReply|<name>|<seconds>" when none comes.
boost::asio::awaitable<std::expected<boost::json::object, std::string>> request_on_link(
    std::shared_ptr<PeerState> state, std::string link_id, boost::json::value request,
    std::uint64_t budget_seconds);

// Sends `letter` as a "req" letter (its "k" and "rid" set here) and waits
// at most `wait` for the answer object. Error: the send's error text, or
// none when no answer came.
boost::asio::awaitable<std::expected<boost::json::object, std::optional<std::string>>> ask_on_link(
    std::shared_ptr<PeerState> state, std::string link_id, boost::json::object letter, std::chrono::seconds wait);

// The failure answer {"ok": false, "error": text}.
boost::json::object error_reply(std::string_view error);

std::optional<LinkCfg> link_cfg_of(const std::shared_ptr<PeerState>& state, const std::string& link_id);

// Notes which carrier a link uses and tells the window when it changed.
void set_link_route(const std::shared_ptr<PeerState>& state, const std::string& link_id,
                    const std::string& route);

}  // namespace corvella::peer
