#pragma once
// The backend side of the remote bridge: a script on a server prints a
// coordination request into its pane, the window hands it here as that
// pane, and the answer goes back typed into the pane or as a small file
// left on the server over the pane's own connection.

#include "coord/coord_env.hpp"
#include "coord/coord_pane.hpp"
#include "coord/coord_state.hpp"
#include "ssh/sftp_timed.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::commands {
class Registry;
}

namespace corvella::coord {

// A request made ready to run as the calling pane: its op (read only), the
// budget taken out of it, and "from" set to the pane.
struct BridgeRequest {
  std::string op;
  std::optional<std::uint64_t> budget;
  boost::json::value request;
};

// Refuses "agentdiag" and "assist" ("not available over the remote
// bridge") and anything but an object ("request must be an object").
std::expected<BridgeRequest, std::string> prepare_bridge_request(std::string_view session_id,
                                                                 boost::json::value request);

// The script has stopped waiting: a budget was given and the whole seconds
// elapsed exceed it (30.9 s of a 30 s budget is still in time, 31 s is not).
bool bridge_reply_silent(std::optional<std::uint64_t> budget, Clock::time_point start, Clock::time_point end);

using BridgeRunner =
    std::function<boost::asio::awaitable<boost::json::value>(boost::json::value, std::optional<std::uint64_t>)>;
using BridgeClock = std::function<Clock::time_point()>;

// Runs one bridge request and answers {ok, display, reply, silent}.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> coord_dispatch(
    std::string session_id, boost::json::value request, const BridgeRunner& run,
    const BridgeClock& now = [] { return Clock::now(); });

// 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
bool valid_reply_id(std::string_view id);

// "1" or "0", a line feed, then the text.
std::string reply_file_content(bool ok, std::string_view text);

// Leaves the answer in ~/.corvella/reply-<id> on the server the pane is
// connected to, through that pane's live connection only, on the one SFTP
// session all replies of that connection share (opened on the first, opened
// again when it has died).
boost::asio::awaitable<std::expected<void, std::string>> coord_reply_file(std::string server_id, std::string id,
                                                                          bool ok, std::string text,
                                                                          ssh::SftpJobLimits limits = {});

// coord_dispatch and coord_reply_file.
void register_bridge_commands(commands::Registry& registry, std::shared_ptr<CoordState> state,
                              std::shared_ptr<CoordEnv> env);

}  // namespace corvella::coord
