#include "agents/agents.hpp"
#include "agents/listing.hpp"
#include "agents/opencode_export.hpp"
#include "agents/remote_control.hpp"
#include "agents/reply_local.hpp"
#include "agents/transcript.hpp"
#include "platform/home.hpp"

#include <boost/json/array.hpp>

namespace corvella::agents {

void register_commands(commands::Registry& registry) {
  register_commands(registry, [] { return platform::home_dir(); });
}

void register_commands(commands::Registry& registry, std::function<std::filesystem::path()> home) {
  // Task commands: the dispatcher runs them on the worker pool, where the
  // file reads and the `opencode` runs may block.
  registry.add("claude_sessions_local", [home](const commands::Call&) -> commands::Result {
    auto list = list_local_conversations(home());
    if (!list) return std::unexpected(std::move(list.error()));
    boost::json::array out;
    for (const auto& e : *list) out.push_back(entry_to_json(e));
    return out;
  });
  registry.add("session_log_local", [home](const commands::Call& call) -> commands::Result {
    auto log = read_conversation_log(home(), call.args.exact("path"));
    if (!log) return std::unexpected(std::move(log.error()));
    return messages_to_json(*log);
  });
  registry.add("session_reply_local", [home](const commands::Call& call) -> commands::Result {
    auto reply =
        read_reply_local(home(), call.args.text("agent"), call.args.text("sessionId"), call.args.text("key"));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return *reply ? boost::json::value(**reply) : boost::json::value(nullptr);
  });
  registry.add("agent_session_exists", [home](const commands::Call& call) -> commands::Result {
    // A check that cannot complete counts as "gone": the page then offers a
    // fresh start instead of a resume that would fail.
    try {
      return conversation_exists(home(), call.args.text("agent"), call.args.text("sessionId"));
    } catch (...) {
      return false;
    }
  });
  registry.add("claude_rc_local", [home](const commands::Call& call) -> commands::Result {
    auto done = set_claude_rc_local(home(), call.args.flag("on"));
    if (!done) return std::unexpected(std::move(done.error()));
    return boost::json::value(*done);
  });
}

}  // namespace corvella::agents
