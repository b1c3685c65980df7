#pragma once
// The built-in assistant's commands: its chats, the agent program's
// availability, the window's answers to tool calls and a pane agent's last
// answer.

#include "assistant/bridge.hpp"
#include "assistant/chat.hpp"
#include "assistant/pane_result.hpp"
#include "assistant/state.hpp"
#include "commands/registry.hpp"
#include "coord/coord_env.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace corvella::assistant {

struct AssistantCommandDeps {
  std::shared_ptr<const AssistantDeps> chats;
  boost::asio::any_io_executor blocking;  // the availability probes run here
  std::chrono::milliseconds probe_limit{15'000};
  std::shared_ptr<coord::CoordEnv> coord;  // reads a pane's conversation
  std::chrono::milliseconds transcript_limit{25'000};  // one read on a server
};

// The chats' deps of the running program: the user's home, this program's
// own file.
AssistantDeps default_assistant_deps(commands::EventSink& events);

void register_commands(commands::Registry& r, std::shared_ptr<AssistantState> state,
                       std::shared_ptr<const AssistantCommandDeps> deps);

}  // namespace corvella::assistant
