#pragma once
// A link's own task: each cycle it picks the road to the other PC (the
// guest dials the host's LAN server when it has an address for it, else
// both sides use the mailbox on the link's server), shows how the link
// stands, and after a failure waits a little longer each time.

#include "peer/peer_state.hpp"
#include "peer/transport/lan_lines.hpp"
#include "peer/transport/mbox_commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace corvella::peer {

// Waits after failed cycles, in order; the last repeats.
inline constexpr std::array<std::chrono::seconds, 6> kLinkBackoff{
    std::chrono::seconds(2), std::chrono::seconds(5),  std::chrono::seconds(15),
    std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(60)};

struct SupervisorSettings {
  MailboxServers servers;  // the host's login on its saved servers
  std::chrono::milliseconds lan_probe{1500};
  std::chrono::milliseconds dial_limit{20000};
  LanTimings lines;
};

// The supervisor every started link runs.
Supervisor make_link_supervisor(SupervisorSettings settings);

// The guest's side of one LAN channel: letters of `retry` first, then the
// shared line loop; a letter whose write failed goes back into `retry`.
boost::asio::awaitable<LanLoopEnd> lan_client_loop(std::shared_ptr<PeerState> state, std::string link_id,
                                                   ssh::Channel& channel, QueueReceiver<Letter>& outbox,
                                                   std::deque<Letter>& retry, StopReceiver stop,
                                                   const SupervisorSettings& settings);

}  // namespace corvella::peer
