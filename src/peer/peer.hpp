#pragma once
// The links between PCs: their records and keys, invite codes and join
// links, the peer state with its start-up tasks, and their commands.

#include "commands/registry.hpp"
#include "peer/invite.hpp"
#include "peer/peer_state.hpp"

namespace corvella::peer {

// The commands that need no peer state: the invite preview and the join
// link kept from the command line.
void register_commands(commands::Registry& registry);

// Makes the peer state and starts, without waiting, the start-queue task
// and the start-up pass.
std::shared_ptr<PeerState> start_peer_links(PeerDeps deps);

}  // namespace corvella::peer
