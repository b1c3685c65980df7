#pragma once
// The two requests that wait for the daemon's answer: the session list and
// attaching to a session. Each registers its waiter before it sends.

#include "daemon_link/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace corvella::daemon_link {

// The daemon's sessions in its order; empty when it does not answer in time.
boost::asio::awaitable<std::vector<SessionInfo>> daemon_list(std::shared_ptr<DaemonClient> client,
                                                             std::chrono::steady_clock::duration limit);

// Attaches this connection to `session`, replaying from `since`. Fails with
// the daemon's message ("no such session"), "daemon connection lost" or
// "daemon did not answer".
boost::asio::awaitable<AttachAnswer> daemon_attach(std::shared_ptr<DaemonClient> client, std::string session,
                                                   std::optional<std::uint64_t> since,
                                                   std::chrono::steady_clock::duration limit);

}  // namespace corvella::daemon_link
