// The front-end's commands of the assistant. A start or send answers its
// failure as text; a stop and the status never fail.

#include "assistant/assistant.hpp"
#include "assistant/status.hpp"
#include "common/blocking.hpp"
#include "platform/home.hpp"
#include "platform/program_path.hpp"

namespace corvella::assistant {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

// Only the address of `events` is kept, so the sink must outlive whatever uses these deps. An
// unknown program path becomes an empty path, not an error.
AssistantDeps default_assistant_deps(commands::EventSink& events) {
  return {.events = &events,
          .home = platform::home_dir(),
          .program = platform::program_path().value_or(std::filesystem::path()),
          .limits = {}};
}

// Each handler captures its own shared_ptr copies, so the state and the deps live at least as long
// as the registered handlers.
void register_commands(commands::Registry& r, std::shared_ptr<AssistantState> state,
                       std::shared_ptr<const AssistantCommandDeps> deps) {
  r.add_async("assistant_status", [deps](const Call&) -> asio::awaitable<Result> {
    // The status check starts programs and waits for them, so it runs on the blocking executor and
    // does not hold up the coroutine's own. The probe copies the home folder and the limit, and so
    // needs nothing from `deps` while it runs.
    auto probe = [home = deps->chats->home, limit = deps->probe_limit] {
      return assistant_status(home, limit);
    };
    const auto status = co_await common::run_blocking(deps->blocking, probe);
    if (!status) co_return std::unexpected(status.error());
    co_return boost::json::value(*status);
  });
  r.add_async("assistant_start", [state, deps](const Call& c) -> asio::awaitable<Result> {
    StartRequest request{.chat_id = std::string(c.args.text("chatId")),
                         .resume_session_id = c.args.opt_text("resumeSessionId"),
                         .model = c.args.opt_text("model"),
                         .locale = c.args.opt_text("locale"),
                         .tools = c.args.value("tools")};
    co_return commands::null_or(co_await assistant_start(state, deps->chats, std::move(request)));
  });
  r.add_async("assistant_send", [state, deps](const Call& c) -> asio::awaitable<Result> {
    co_return commands::null_or(co_await assistant_send(
        state, deps->chats, std::string(c.args.text("chatId")), std::string(c.args.text("text"))));
  });
  r.add_async("assistant_action_reply", [state](const Call& c) -> asio::awaitable<Result> {
    // The command answers null whatever became of the reqId, so the caller cannot tell from it
    // whether an action was still waiting.
    answer_action(*state, std::string(c.args.text("reqId")), c.args.flag("ok"), std::string(c.args.text("result")));
    co_return boost::json::value(nullptr);
  });
  r.add_async("assistant_pane_result", [deps](const Call& c) -> asio::awaitable<Result> {
    PaneResultQuery query{.kind = std::string(c.args.text("kind")),
                          .serverId = std::string(c.args.text("serverId")),
                          .agent = std::string(c.args.text("agent")),
                          .agentSession = std::string(c.args.text("agentSession")),
                          .cwd = std::string(c.args.exact("cwd"))};
    // The coord environment and the home folder go in by reference, so `deps` has to stay alive
    // until this await ends.
    auto read = co_await pane_result(*deps->coord, deps->chats->home, std::move(query), deps->transcript_limit);
    if (!read) co_return std::unexpected(read.error());
    // The result has two layers: an error was passed on above, and an empty optional, meaning the
    // agent has not answered yet, becomes null.
    co_return *read ? boost::json::value(**read) : boost::json::value(nullptr);
  });
  r.add_async("assistant_stop", [state, deps](const Call& c) -> asio::awaitable<Result> {
    co_await assistant_stop(state, deps->chats, std::string(c.args.text("chatId")));
    co_return boost::json::value(nullptr);
  });
}

}  // namespace corvella::assistant
