#pragma once
// The SSH subsystem's public face: dialling (open_ssh_connection), the
// live-connection registry through which features borrow a pane's
// connection, the known_hosts helpers other subsystems use, the SFTP
// client and its timed operations, and the front-end commands ssh_connect,
// trust_host_key, forget_host_key and those of the SFTP browser.

#include "ssh/connection.hpp"
#include "ssh/dial.hpp"
#include "ssh/key_path.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/sftp_commands.hpp"
#include "ssh/sftp_remote_read.hpp"
#include "ssh/sftp_timed.hpp"
#include "ssh/ssh_pane.hpp"

#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::ssh {

// The dependencies of SSH panes with the program's defaults: its own
// known_hosts, saved servers and credential store.
SshPaneDeps default_pane_deps(const panes::PaneRuntime& runtime);

// `sftp` and `sftp_manager` serve the SFTP browser's commands.
void register_commands(commands::Registry& registry, std::shared_ptr<const SshPaneDeps> deps,
                       std::shared_ptr<const SftpDeps> sftp, std::shared_ptr<SftpManager> sftp_manager);

}  // namespace corvella::ssh
