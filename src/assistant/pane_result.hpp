#pragma once
// A pane agent's last answer, read from its own conversation rather than
// its screen: on this PC, or over the live connection of the pane's server.

#include "coord/coord_env.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvella::assistant {

struct PaneResultQuery {
  std::string kind;  // "local", or a server pane's kind
  std::string serverId;
  std::string agent;  // "claude" when empty
  std::string agentSession;
  std::string cwd;
};

// The answer, none while the agent has not answered, or an error text.
// A server's read gets `limit`; the local read waits as long as it takes.
boost::asio::awaitable<coord::ReplyRead> pane_result(coord::CoordEnv& env, const std::filesystem::path& home,
                                                     PaneResultQuery query, std::chrono::milliseconds limit);

}  // namespace corvella::assistant
