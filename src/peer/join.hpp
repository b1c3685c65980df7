#pragma once
// The joining PC's side of a join: the command checks the pasted invite,
// makes this PC's key for the link and answers the three pictures at once;
// a task of its own then hands the join letter to the inviting PC, waits
// for its answer and, on a welcome, keeps the key and the new link. Nothing
// is stored before the welcome.

#include "peer/invite.hpp"
#include "peer/keys.hpp"
#include "peer/peer_state.hpp"
#include "peer/transport/join_exchange.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvella::peer {

// The two roads of the exchange; tests put their own in.
struct JoinRoads {
  std::function<boost::asio::awaitable<JoinAnswer>(Invite, Letter, Instant)> lan;
  std::function<boost::asio::awaitable<JoinAnswer>(Invite, Letter, Instant)> mailbox;
};
JoinRoads default_join_roads(boost::asio::any_io_executor pool, JoinLimits limits = {});

// How long the joining PC waits for the answer to an invite. The invite's
// expiry is a time of the inviting PC's clock, which this PC's clock may be
// hours away from: the inviting PC (or its mailbox server) refuses a spent
// invite, and this PC only bounds its own wait.
inline constexpr std::chrono::seconds kJoinWait{3600};

// The name this PC gives itself on the link: the person's, trimmed and cut
// to 40 characters, else `own_name`.
std::string join_pc_name(std::string_view asked, std::string_view own_name);

// The guest's record of a link the other PC welcomed it into.
LinkCfg joined_link(const Invite& invite, const std::string& pc_name, const Letter& welcome, std::uint64_t now);

// The exchange and, on a welcome, the key, the link and the helper tab's ask.
boost::asio::awaitable<std::expected<void, std::string>> peer_join_run(std::shared_ptr<PeerState> state,
                                                                       Invite invite, std::string pc_name,
                                                                       KeyPair keys, JoinRoads roads);

// The command: {linkId, emoji} once the join runs on its own task, which
// ends with one "peer-join-result" event.
std::expected<boost::json::object, std::string> peer_join_body(std::shared_ptr<PeerState> state,
                                                               std::string_view code,
                                                               std::string_view pc_name_arg, JoinRoads roads);

}  // namespace corvella::peer
