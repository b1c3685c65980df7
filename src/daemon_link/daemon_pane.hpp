#pragma once
// Daemon-hosted panes: making a daemon session a pane of this process, the
// task that carries the pane's input to the daemon, and the watch that
// notices a pane whose shell has vanished from the daemon.

#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace corvella::daemon_link {

// Marks the id as daemon-hosted, starts its input pump and registers the
// pane with the session manager under the daemon's session id.
void attach_daemon_pane(const std::string& session_id, std::shared_ptr<DaemonClient> client);

// Until the pane's channel ends: Data -> input frames, Resize -> "resize",
// Ack -> "ack", Close -> "close" and the task ends.
boost::asio::awaitable<void> daemon_pane_input_pump(std::string session_id,
                                                    std::shared_ptr<DaemonClient> client,
                                                    panes::PaneInputReceiver inputs);

// One watch per client; it ends with the client or its link.
void start_stall_watch(const std::shared_ptr<DaemonClient>& client, const LinkLimits& limits);

// One look of the watch: the sessions to probe now (marked as probed).
std::vector<std::pair<std::string, std::uint64_t>> stalled_sessions(ClientCore& core,
                                                                    const LinkLimits& limits);

// Attaches again from `position`; a daemon that no longer hosts the
// session ends the pane with "daemon session gone".
boost::asio::awaitable<void> daemon_session_probe(std::shared_ptr<DaemonClient> client,
                                                  std::string session_id, std::uint64_t position,
                                                  std::chrono::steady_clock::duration limit);

}  // namespace corvella::daemon_link
