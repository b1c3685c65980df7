// spawn: opens a helper pane with an agent in it, tied to a lead (the
// caller, or for the chief the pane it names). The window opens the tab;
// the op checks, asks the person, and waits for the window to name the new
// pane and, unless told not to, for its agent to be ready.

#include "common/json.hpp"
#include "coord/approval.hpp"
#include "coord/ops.hpp"
#include "coord/prompt_typing.hpp"
#include "coord/request_keys.hpp"
#include "coord/round_trips.hpp"
#include "coord/spawn_checks.hpp"
#include "coord/text_rules.hpp"

#include <boost/asio/this_coro.hpp>

namespace corvella::coord::ops {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kAdminOnServer =
    "--admin opens an elevated pane on this machine; a helper on a server cannot be one — run that command "
    "under sudo instead, or add `--remote local`";

// Another PC: that PC opens the helper tab for the caller over a helper
// link of its own; nothing but the ask travels.
asio::awaitable<bj::value> spawn_on_pc(const OpCall& c, const std::string& pc) {
  if (c.from.starts_with("peer:")) co_return refusal("a helper on another PC cannot open helpers");
  if (auto bad = check_spawn_task(get_str_field(c.req, "task"))) co_return refusal(*bad);
  co_return co_await c.env.open_more(pc, c.from);
}

// Whether an elevated pane may open for this lead; the refusal otherwise.
std::optional<std::string> admin_refusal(const OpCall& c, const std::string& remote,
                                         const std::optional<CoordPane>& lead) {
  const auto store = c.env.read_store();
  // The window checks the setting again when it opens the pane, but an
  // unreadable store is no reason to open an elevated pane unasked.
  if (!store)
    return "could not read Corvella's settings to check that administrator panes are allowed (" +
           store.error() + ") — try again";
  if (!store->allowAdminPanes) return "administrator panes are switched off in Corvella → Settings";
  if (!remote.empty() && !is_local_name(remote)) return std::string(kAdminOnServer);
  if (remote.empty() && lead && lead->kind == "ssh") return std::string(kAdminOnServer);
  return std::nullopt;
}

}  // namespace

asio::awaitable<bj::value> spawn(const OpCall& c) {
  if (const std::string pc = get_str_field(c.req, "pc"); !pc.empty()) co_return co_await spawn_on_pc(c, pc);

  const std::string agent = get_str_field(c.req, "agent");
  // A folder whose name is not UTF-8 comes with its bytes beside the text
  // (`cwdBytes`), and goes on to the window the same way.
  const auto exact_cwd = json::text_bytes(c.req, "cwd");
  if (!exact_cwd && c.req.contains("cwdBytes")) co_return refusal("cwdBytes is not base64");
  const std::string cwd = exact_cwd.value_or(get_str_field(c.req, "cwd"));
  const std::string branch = get_str_field(c.req, "branch");
  const std::string remote = get_str_field(c.req, "remote");
  const std::string task = get_str_field(c.req, "task");
  const std::string name = get_str_field(c.req, "name");
  const bool admin = get_flag(c.req, "admin");
  // The window types the agent, its branch and its task into a shell.
  if (auto bad = check_spawn_request(agent, branch, task)) co_return refusal(*bad);

  std::string lead_id = c.from;
  if (const std::string under = get_str_field(c.req, "under"); !under.empty()) {
    if (!c.st.is_chief(c.from)) co_return require_chief("spawn --under");
    auto pane = c.st.resolve_target(c.from, under, true);
    if (!pane) co_return refusal(pane.error());
    if (pane->kind == "peer")
      co_return refusal("that lead is on another PC — its own Corvella opens its helpers");
    lead_id = pane->sessionId;
  }
  const auto lead = c.st.find_pane(lead_id);
  std::string folder = cwd;
  if (cwd.empty() && remote.empty() && lead) folder = lead->cwd;

  if (admin) {
    if (auto refused = admin_refusal(c, remote, lead)) co_return refusal(*refused);
  }

  {
    bj::object fields{{"op", "spawn"},  {"name", ""},     {"cwd", folder},
                      {"agent", agent}, {"admin", admin}, {"text", clip_text(task)}};
    GateRequest gate{.key = std::string("spawn:") + (admin ? "admin:" : "") + agent + ":" + folder};
    const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
    if (!outcome.allowed) co_return refusal(outcome.message);
  }

  const std::string req_id = c.st.next_request_id("sp");
  c.st.spawnLeads.with([&](auto& t) { t.insert_or_assign(req_id, lead_id); });
  common::AnswerSlot<std::string> slot(co_await asio::this_coro::executor);
  c.st.pendingSpawns.with([&](auto& t) { t.insert_or_assign(req_id, slot); });
  bj::object event{{"reqId", req_id}, {"from", lead_id}, {"agent", agent}};
  json::put_text(event, "cwd", cwd);
  for (const auto& [key, value] :
       {std::pair{"branch", &branch}, {"remote", &remote}, {"task", &task}, {"name", &name}})
    event[key] = *value;
  event["admin"] = admin;
  c.env.emit("coord-spawn", std::move(event));
  const auto opened = co_await await_answer(c.st.pendingSpawns, req_id, slot,
                                            clamp_to_deadline(c.ctx, c.st.timings.spawn_wait));
  if (!opened) co_return refusal("spawn timed out or was declined");
  const std::string& session_id = *opened;

  bool ready = true;
  if (!get_flag(c.req, "noWait"))
    ready = co_await wait_until_ready(c.st, session_id, clamp_to_deadline(c.ctx, c.st.timings.ready_wait)) ==
            ReadyWait::ready;
  co_return bj::object{
      {"ok", true}, {"sessionId", session_id}, {"ready", ready}, {"name", c.st.pane_name(session_id)}};
}

}  // namespace corvella::coord::ops
