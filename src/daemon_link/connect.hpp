#pragma once
// Opening the daemon's socket and greeting the daemon.

#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace corvella::daemon_link {

enum class ConnectOutcome {
  no_socket,  // nobody serves the socket (or it is another user's)
  refused,    // it opened, but no greeting with our version came in time
  connected,
};

struct ConnectResult {
  ConnectOutcome outcome;
  std::shared_ptr<DaemonClient> client;  // set when connected
};

// Starts the reader, the writer and (once greeted) the stall watch.
boost::asio::awaitable<ConnectResult> connect_daemon(const panes::PaneRuntime& rt, const LinkLimits& limits);

}  // namespace corvella::daemon_link
