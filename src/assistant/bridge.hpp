#pragma once
// The chats' road to the app's tools: the command-line tool in its MCP mode
// asks over the agent socket, the window runs each tool and answers, and
// the answer goes back to the waiting tool. Only a live chat of this run,
// named with its own token, gets through.

#include "assistant/state.hpp"
#include "commands/events.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::assistant {

inline constexpr std::string_view kActionEvent = "assistant://action";

// Equal texts, compared in a time that does not tell how much matched.
bool same_secret(std::string_view a, std::string_view b);

// One request of op "assist": the chat's tool list, or one tool call that
// waits, without a time limit, for the window's answer or the chat's end.
// Every refusal is an ordinary reply with "ok" false.
boost::asio::awaitable<boost::json::value> serve_assist_op(AssistantState& state, commands::EventSink& events,
                                                           boost::json::value request);

// The window's answer to action `req_id`; an unknown or answered id
// changes nothing.
void answer_action(AssistantState& state, const std::string& req_id, bool ok, std::string result);

}  // namespace corvella::assistant
