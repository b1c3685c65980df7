// The window's commands of coordination: the registry kept in step with
// the panes, the switches the person sets, the saved targets, and the
// answers to the backend's round trips. None fails on its own; argument
// errors are the dispatcher's.

#include "commands/registry.hpp"
#include "coord/coord.hpp"
#include "coord/server_meta_io.hpp"

namespace corvella::coord {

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
}

}  // namespace corvella::coord
