#pragma once
// Assistant chats: starting a chat's agent program, writing the person's
// messages into it, reading its answers as events, and ending it.

#include "assistant/state.hpp"
#include "commands/events.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::assistant {

// The waits and sizes of the chats. The defaults are the program's; tests
// shorten them rather than wait them out.
struct ChatLimits {
  Clock::duration end_wait = std::chrono::seconds(5);    // output ended -> the program's exit
  Clock::duration kill_wait = std::chrono::seconds(3);   // ended tree -> its exit
  Clock::duration send_wait = std::chrono::seconds(10);  // one message line into a full pipe
  std::size_t line_cap = 32u << 20;                      // longest output line kept
  std::size_t stderr_line_cap = 4096;                    // kept of each error line
};

struct AssistantDeps {
  commands::EventSink* events = nullptr;
  // The folder whose ~/.corvella/assistant the chats use and whose
  // per-user installs are searched for the agent program.
  std::filesystem::path home;
  // The running program, beside which its command-line tool is looked for.
  std::filesystem::path program;
  ChatLimits limits;
};

struct StartRequest {
  std::string chat_id;
  std::optional<std::string> resume_session_id;
  std::optional<std::string> model;
  std::optional<std::string> locale;
  boost::json::value tools;
};

inline constexpr std::string_view kEvent = "assistant://event";

// The trimmed name when it is 1 to 80 of [A-Za-z0-9._-[]:].
std::optional<std::string> valid_model_name(std::string_view model);
// The trimmed id when it is 36 of [0-9a-fA-F-].
std::optional<std::string> valid_session_id(std::string_view id);
// The stream-JSON line of one user message, line feed included.
std::string user_line(std::string_view text);

boost::asio::awaitable<std::expected<void, std::string>> assistant_start(
    std::shared_ptr<AssistantState> state, std::shared_ptr<const AssistantDeps> deps, StartRequest request);
boost::asio::awaitable<std::expected<void, std::string>> assistant_send(
    std::shared_ptr<AssistantState> state, std::shared_ptr<const AssistantDeps> deps, std::string chat_id,
    std::string text);
boost::asio::awaitable<void> assistant_stop(std::shared_ptr<AssistantState> state,
                                            std::shared_ptr<const AssistantDeps> deps, std::string chat_id);

// Ends every chat's program tree at once (the program's end).
void stop_all_chats(AssistantState& state);

}  // namespace corvella::assistant
