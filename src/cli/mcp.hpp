#pragma once
// `corvella mcp`: the tool as the MCP server of the assistant's agent.
// JSON-RPC 2.0, one message a line on standard input and output. It has no
// tools of its own: listing and calling them are the desktop program's
// `assist` operation, asked over the agent socket.

#include <boost/json/value.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::cli {

// One request to the desktop program: its reply, or the display text of
// what kept it from answering.
using CallApp = std::function<std::expected<boost::json::value, std::string>(boost::json::object request)>;

// The protocol version answered to a client's: the versions this server
// speaks are echoed, any other gets the newest.
std::string_view mcp_protocol_version(const boost::json::value* asked);

// The answer line (without its line feed) to one parsed message; none for
// a notification or a message without a method.
std::optional<std::string> mcp_answer(const boost::json::value& message, const CallApp& call_app);

// The answer line to a line that is not JSON.
std::string mcp_parse_error(std::string_view description);

// The whole mode: serves standard input until it ends, then waits for the
// calls in flight and answers 0.
int mcp_main();

}  // namespace corvella::cli
