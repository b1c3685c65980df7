#pragma once
// The gateway's endpoints. Each becomes one coordination request under the
// gateway's origin, so coordination's switch, its allow-list and the
// approval card apply as for any caller; the replies are reshaped for HTTP.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "coord/requester.hpp"
#include "gateway/http_head.hpp"
#include "gateway/http_reply.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvella::gateway {

// What the routes reach: the coordination state and its environment.
struct RouteEnv {
  coord::CoordState& st;
  coord::CoordEnv& env;
  std::shared_ptr<coord::Requester> requester;  // the HTTP client, gone once it hangs up
};

// Set by the prompt, ask and chat routes once the text reached the tab: the
// reply then tells HTTP clients not to send it again.
using NoRetryFlag = std::atomic<bool>;

struct Tab {
  std::string name, id, agent, state, where;
};

struct AskAnswer {
  std::string name;
  std::string answer;
  bool partial = false;
};

// `budget_seconds`, when given, bounds every step of the request (waiting
// for a pane to become ready included), as a caller's time limit must.
boost::asio::awaitable<boost::json::value> run_as_gateway(
    RouteEnv& r, boost::json::object request, std::optional<std::uint64_t> budget_seconds = std::nullopt);

// The status, type and error body of a coordination reply that is not ok.
RouteReply coord_error_status(const boost::json::value& reply);

// The reply reached the tab (so a retry would type it again).
bool delivered(const boost::json::value& reply);

std::expected<boost::json::object, RouteReply> parse_json_body(const GatewayRequest& req);
// "timeoutSec" when it is a JSON integer of 0 or more, else the default;
// then bounded to 1..7200.
std::uint64_t parse_timeout_query(const boost::json::object& body, std::uint64_t default_secs);
// A key's string trimmed, or "".
std::string text_field(const boost::json::object& o, std::string_view key);

boost::asio::awaitable<std::expected<std::vector<Tab>, RouteReply>> gateway_tabs(RouteEnv& r);
boost::asio::awaitable<std::expected<AskAnswer, RouteReply>> gateway_ask(RouteEnv& r, const std::string& tab,
                                                                         const std::string& task,
                                                                         std::uint64_t seconds,
                                                                         NoRetryFlag& no_retry);

// The route table: a path with its trailing slashes removed, matched
// exactly; a known path with another method is 405.
boost::asio::awaitable<RouteReply> gateway_route(RouteEnv& r, const GatewayRequest& req,
                                                 NoRetryFlag& no_retry);

// The two chat-shaped endpoints (chat.cpp).
boost::asio::awaitable<RouteReply> route_models(RouteEnv& r);
boost::asio::awaitable<RouteReply> route_chat_completions(RouteEnv& r, const GatewayRequest& req,
                                                          NoRetryFlag& no_retry);

// The chat request's tab and text, or the 400 message.
struct ChatRequest {
  std::string model;
  std::string text;
};
std::expected<ChatRequest, std::string> parse_chat_request(const boost::json::object& body);
std::uint64_t chat_time_limit(const boost::json::object& body);

}  // namespace corvella::gateway
