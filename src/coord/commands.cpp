// The window's commands of coordination: the registry kept in step with
// the panes, the switches the person sets, the saved targets, the answers
// to the backend's round trips, and the window's own prompts, typed in the
// same line as the agents' ones. Only a prompt fails on its own (its pane
// is gone); argument errors are the dispatcher's.

#include "commands/registry.hpp"
#include "coord/approval.hpp"
#include "coord/bridge.hpp"
#include "coord/chief_files.hpp"
#include "coord/coord.hpp"
#include "coord/pane_typing.hpp"
#include "coord/server_meta_io.hpp"
#include "platform/home.hpp"

#include <mutex>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;
using commands::Call;
using commands::Result;

namespace {

PaneReport pane_report(const Call& c) {
  const auto& a = c.args;
  return PaneReport{.sessionId = std::string(a.text("sessionId")),
                    .name = std::string(a.text("name")),
                    .cwd = std::string(a.text("cwd")),
                    .agentState = std::string(a.text("agentState")),
                    .kind = std::string(a.text("kind")),
                    .tui = a.flag("tui"),
                    .agent = a.opt_flag("agent"),
                    .lead = a.opt_text("lead"),
                    .serverId = a.opt_text("serverId"),
                    .allowOverride = a.opt_flag("allowOverride"),
                    .agentSession = a.opt_text("agentSession"),
                    .agentKind = a.opt_text("agentKind"),
                    .resumed = a.opt_flag("resumed")};
}

// A switch command: stores one flag.
void add_switch(commands::Registry& r, std::string_view name, std::string_view key,
                std::atomic<bool> CoordState::*flag, std::shared_ptr<CoordState> st) {
  r.add(name, [st, key, flag](const Call& c) -> Result {
    ((*st).*flag).store(c.args.flag(key));
    return nullptr;
  });
}

asio::awaitable<Result> window_prompt(std::shared_ptr<CoordState> st, std::shared_ptr<CoordEnv> env,
                                      TypingTurn turn, std::string session_id, std::string text) {
  auto typed = co_await type_for_window(*st, *env, std::move(turn), std::move(session_id), std::move(text));
  if (!typed) co_return std::unexpected(typed.error().message);
  co_return nullptr;
}

}  // namespace

void register_commands(commands::Registry& r, std::shared_ptr<CoordState> st, std::shared_ptr<CoordEnv> env) {
  r.add("coord_update", [st, env](const Call& c) -> Result {
    return st->update_pane(pane_report(c), [&] { return env->read_store(); });
  });
  r.add("coord_forget", [st](const Call& c) -> Result {
    st->forget_pane(std::string(c.args.text("sessionId")));
    return nullptr;
  });
  r.add("coord_reset", [st](const Call&) -> Result {
    st->reset();
    return nullptr;
  });
  r.add("coord_set_chief", [st](const Call& c) -> Result {
    st->chief.with([&](std::string& chief) { chief = std::string(c.args.text("sessionId")); });
    return nullptr;
  });
  r.add("coord_is_enabled", [st](const Call&) -> Result { return st->enabled.load(); });
  add_switch(r, "coord_set_enabled", "enabled", &CoordState::enabled, st);
  add_switch(r, "coord_set_approve", "required", &CoordState::approveRequired, st);
  add_switch(r, "coord_set_auto_approve", "on", &CoordState::autoApprove, st);
  add_switch(r, "coord_set_chief_trust", "on", &CoordState::chiefTrust, st);
  // The assistant's tool runner asks here before each acting call.
  r.add("coord_gate_peek", [st](const Call& c) -> Result {
    return boost::json::value(assistant_gate_word(*st, std::string(c.args.text("key"))));
  });
  r.add("coord_gate_answer", [st, env](const Call& c) -> Result {
    const auto out =
        record_decision(*st, *env, std::string(c.args.text("key")), c.args.text("decision"), false, false);
    return boost::json::value(out.allowed ? std::string("allow") : out.message);
  });
  r.add("coord_set_servers", [st](const Call& c) -> Result {
    auto list = read_server_metas(strict::Node::of_json(c.args.value("servers")));
    if (!list) return std::unexpected(c.args.invalid("servers", list.error().text()));
    st->set_servers(std::move(*list));
    return nullptr;
  });
  r.add("coord_spawned", [st](const Call& c) -> Result {
    st->spawned(std::string(c.args.text("reqId")), std::string(c.args.text("sessionId")));
    return nullptr;
  });
  r.add("coord_approved", [st](const Call& c) -> Result {
    st->approved(std::string(c.args.text("reqId")), std::string(c.args.text("decision")));
    return nullptr;
  });
  r.add("coord_screen_reply", [st](const Call& c) -> Result {
    st->screen_reply(std::string(c.args.text("reqId")), c.args.opt_texts("lines"));
    return nullptr;
  });
  r.add("coord_window_reply", [st](const Call& c) -> Result {
    st->window_reply(std::string(c.args.text("reqId")), c.args.value("reply"));
    return nullptr;
  });
  // Not a coroutine itself: the place in the pane's line is taken where the
  // call arrives, so the window's prompts keep the order it sent them in.
  r.add_async(
      "type_prompt",
      [st, env](const Call& c) {
        std::string session_id(c.args.text("sessionId"));
        auto turn = st->typing.join(session_id);
        return window_prompt(st, env, std::move(turn), std::move(session_id),
                             std::string(c.args.text("text")));
      },
      commands::Run::arrival);
  register_bridge_commands(r, st, env);
  register_chief_commands(r);
}

void register_chief_commands(commands::Registry& r, std::function<std::filesystem::path()> home) {
  // The chief's files are touched by these three alone; off the main loop,
  // since the disk may be slow, and one at a time, so writes never overlap.
  auto files = std::make_shared<std::mutex>();
  if (!home) home = [] { return platform::home_dir(); };
  const auto known_home = [home]() -> std::optional<std::filesystem::path> {
    auto h = home();
    // `home_dir` answers "/" only when the system names no home at all.
    if (h.empty() || h == "/") return std::nullopt;
    return h;
  };
  r.add(
      "chief_get",
      [files, known_home](const Call&) -> Result {
        std::lock_guard lock(*files);
        return chief_config_json(chief_get(known_home()));
      },
      commands::Run::worker);
  r.add(
      "chief_set",
      [files, known_home](const Call& c) -> Result {
        auto config = chief_config_from_json(c.args.value("config"));
        if (!config) return std::unexpected(c.args.invalid("config", config.error()));
        std::lock_guard lock(*files);
        if (auto written = chief_set(known_home(), *config); !written)
          return std::unexpected(written.error());
        return nullptr;
      },
      commands::Run::worker);
  r.add(
      "chief_prepare",
      [files, known_home](const Call& c) -> Result {
        std::lock_guard lock(*files);
        auto prepared = chief_prepare(known_home(), std::string(c.args.text("guide")));
        if (!prepared) return std::unexpected(prepared.error());
        return bj::object{{"folder", prepared->folder}, {"resume", prepared->resume}};
      },
      commands::Run::worker);
}

}  // namespace corvella::coord
