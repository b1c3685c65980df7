#pragma once
// The inviting PC's answer to a join ask, once its person compared the
// three pictures: a denial tells the other PC and removes the link a few
// seconds later; an allowance lets the guest's own key in, makes the link,
// retires long-silent links to the same PC and sends the welcome.

#include "peer/ending.hpp"
#include "peer/peer_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvella::peer {

// A host link to the same PC is retired by a new join only after this much
// silence: a PC that merely slept keeps its link and key.
inline constexpr std::uint64_t kStaleLinkMs = 7ull * 24 * 3600 * 1000;

// (link id, server id) of every other host link named `name` that is not
// online and was silent for longer than kStaleLinkMs at `now_ms`, counting
// from the later of its last letter and this program's start.
std::vector<std::pair<std::string, std::string>> stale_links_of_same_pc(
    const std::unordered_map<std::string, Link>& table, const std::string& link_id, const std::string& name,
    std::uint64_t now_ms, std::uint64_t started_at);

// The command: allow or deny the ask of `link_id`, as the person saw `emoji`.
boost::asio::awaitable<std::expected<void, std::string>> peer_join_answer_body(std::shared_ptr<PeerState> state,
                                                                               std::string link_id, bool allow,
                                                                               std::vector<std::string> emoji,
                                                                               EndingTimings timings = {});

}  // namespace corvella::peer
