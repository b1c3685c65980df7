#pragma once
// The SSH subsystem's public face: dialling (open_ssh_connection), the
// live-connection registry through which features borrow a pane's
// connection, the known_hosts helpers other subsystems use, and the
// front-end commands ssh_connect, trust_host_key and forget_host_key.

#include "ssh/connection.hpp"
#include "ssh/dial.hpp"
#include "ssh/key_path.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/ssh_pane.hpp"

#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::ssh {

// The dependencies of SSH panes with the program's defaults: its own
// known_hosts, saved servers and credential store.
SshPaneDeps default_pane_deps(const panes::PaneRuntime& runtime);

void register_commands(commands::Registry& registry, std::shared_ptr<const SshPaneDeps> deps);

}  // namespace corvella::ssh
