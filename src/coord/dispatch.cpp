// The front checks of every request: ping, the registry refresh, the two
// maintenance ops, the coordination switch, the gateway's allow-list, the
// participation rule and the forwarding of requests aimed at a linked PC;
// then the operation's own unit.

#include "coord/dispatch.hpp"
#include "common/blocking.hpp"
#include "coord/approval.hpp"
#include "coord/request_keys.hpp"

#include <algorithm>
#include <array>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kOff = "agent coordination is off — enable it in Corvella → Settings";
constexpr std::string_view kNotTakingPart =
    "this pane is not set up to take part in coordination — turn it on for this project in Settings, or "
    "allow this "
    "tab from its right-click menu";

bool in(std::string_view op, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), op) != set.end();
}

asio::awaitable<bj::value> agentdiag(CoordState&, CoordEnv& env, const bj::object& req,
                                     const std::string& from) {
  std::string session = get_str_field(req, "session");
  if (session.empty()) session = from;
  if (session.empty()) co_return refusal("agentdiag needs a session (run it inside a pane)");
  auto job = co_await common::run_blocking(env.blocking_executor(),
                                           [&env, &session] { return env.diagnose_agent_session(session); });
  bj::value report = job ? bj::value(std::move(*job)) : bj::value(bj::object{{"error", job.error()}});
  co_return bj::object{{"ok", true}, {"report", std::move(report)}};
}

bj::value adopt(CoordState& st, CoordEnv& env, const bj::object& req, const std::string& from) {
  const auto pid = get_count_field(req, "pid").value_or(0);
  if (from.empty() || pid == 0 || pid > UINT32_MAX) return refusal("adopt needs a session and a pid");
  // A process id names a process on this PC only: one from a pane on a
  // server would point at whatever local process has that number.
  if (const auto pane = st.find_pane(from); pane && pane->kind != "local")
    return refusal("adopt is for panes on this PC — '" + pane->name +
                   "' runs on another machine, whose process ids mean nothing here");
  env.set_pane_pid(from, static_cast<std::uint32_t>(pid));
  return bj::object{{"ok", true}};
}

}  // namespace

std::string linked_pc_refusal(std::string_view name) {
  return "'" + std::string(name) +
         "' is on a linked PC, and linked PCs are not available in this Corvella yet";
}

bj::object require_chief(std::string_view op) {
  return refusal("'" + std::string(op) + "' is for the chief (총괄) only — the 지휘석 pane in Corvella");
}

asio::awaitable<bj::value> dispatch_coord_op(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                             const bj::object& req) {
  const std::string op = get_str_field(req, "op");
  const std::string from = get_str_field(req, "from");
  if (op == "ping") co_return bj::object{{"enabled", st.enabled.load()}, {"ok", true}};

  if (auto live = env.snapshot_panes())
    st.prune_stale_panes([&](const std::string& id) { return live->contains(id); });

  if (op == "agentdiag") co_return co_await agentdiag(st, env, req, from);
  if (op == "adopt") co_return adopt(st, env, req, from);
  if (!st.enabled.load()) co_return refusal(kOff);

  const bool gateway = ctx.gateway_origin && from == kGatewayCaller;
  if (gateway) {
    if (!in(op, {"ask", "prompt", "result", "list", "read", "wait"}))
      co_return refusal("'" + op + "' is not available over the HTTP gateway");
  } else if (op != "whoami") {
    if (!st.pane_allowed(from) && !co_await ask_join_approval(st, env, ctx, from))
      co_return refusal(from.empty() || shown_by_a_tab(st, from) || st.autoApprove.load() ? kNotTakingPart
                                                                                          : kNoTabShowsIt);
  }

  if (in(op, {"close", "fetch", "prompt", "result", "read", "wait", "send"})) {
    auto pane = st.resolve_target(from, get_str_field(req, "target"), op != "close");
    // A pane of a linked PC is served there: its PC answers for it.
    if (pane && pane->kind == "peer") co_return co_await env.peer_request(ctx, req, *pane, from);
  }

  const auto table = op_table();
  const auto it = std::find_if(table.begin(), table.end(), [&](const OpEntry& e) { return e.name == op; });
  if (it == table.end()) co_return refusal("unknown op '" + op + "'");
  // Named, not a temporary inside the co_await: g++ 12 mishandles
  // aggregate temporaries with owning members there.
  const OpCall call{st, env, ctx, req, from};
  co_return co_await it->run(call);
}

}  // namespace corvella::coord
