// The chief's ops: list and open saved projects, and list, describe, plan
// and run the window's app tools. Each is asked of the window; only the
// chief pane may use them.

#include "common/json.hpp"
#include "common/unicode.hpp"
#include "coord/approval.hpp"
#include "coord/ops.hpp"
#include "coord/request_keys.hpp"
#include "coord/round_trips.hpp"
#include "coord/text_rules.hpp"

namespace corvella::coord::ops {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// The window's answer as the reply, or the round trip's error.
asio::awaitable<bj::value> ask_window(const OpCall& c, std::string_view event, bj::object payload,
                                      Clock::duration timeout) {
  auto answer = co_await window_round_trip(c.st, c.env, c.ctx, event, std::move(payload), timeout);
  if (!answer) co_return refusal(answer.error());
  co_return normalize_window_reply(std::move(*answer));
}

// List, describe, plan and run share the one "coord-app" event, and `phase` tells them apart.
bj::object app_payload(std::string_view phase, std::string_view tool, bj::value args) {
  return bj::object{{"phase", phase}, {"tool", tool}, {"args", std::move(args)}};
}

}  // namespace

asio::awaitable<bj::value> projects(const OpCall& c) {
  // The chief check comes before any round trip, so another pane's request never reaches the
  // window.
  if (!c.st.is_chief(c.from)) co_return require_chief("projects");
  bj::object payload;
  co_return co_await ask_window(c, "coord-projects", std::move(payload), c.st.timings.window_wait);
}

asio::awaitable<bj::value> open_project(const OpCall& c) {
  if (!c.st.is_chief(c.from)) co_return require_chief("open-project");
  const std::string name = get_str_field(c.req, "name");
  // Trimming serves only this test; the name goes on to the card, the gate key and the window as
  // it was given.
  if (common::trim_white_space(name).empty())
    co_return refusal("open-project needs a project name (see `corvella projects`)");
  bj::object fields{{"op", "openProject"}, {"name", name}, {"cwd", ""}, {"agent", ""}, {"text", ""}};
  // Keys and payloads are named, never temporaries of the co_await
  // expression: g++ 12 destroys those twice.
  GateRequest gate{.key = "open-project:" + name};
  // The window is asked to open the project only after this returns allowed; a denial goes back
  // with the gate's own message.
  const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
  if (!outcome.allowed) co_return refusal(outcome.message);
  bj::object payload{{"name", name}};
  co_return co_await ask_window(c, "coord-open-project", std::move(payload), c.st.timings.window_wait);
}

asio::awaitable<bj::value> app(const OpCall& c) {
  if (!c.st.is_chief(c.from)) co_return require_chief("app");
  const std::string tool = get_str_field(c.req, "tool");
  const bj::value* args_v = c.req.if_contains("args");
  // Missing arguments become an empty object, so the plan and run payloads carry an `args` value
  // either way.
  const bj::value args = args_v ? *args_v : bj::value(bj::object{});
  // No tool name means list, even with the describe flag set. Both phases return here, before the
  // plan step and its approval.
  if (tool.empty() || get_flag(c.req, "describe")) {
    bj::object payload = app_payload(tool.empty() ? "list" : "describe", tool, bj::object{});
    co_return co_await ask_window(c, "coord-app", std::move(payload), c.st.timings.window_wait);
  }

  // The window plans first because its answer decides whether a person is asked. A failed plan is
  // returned as it is and nothing runs.
  bj::object plan_payload = app_payload("plan", tool, args);
  bj::value plan = co_await ask_window(c, "coord-app", std::move(plan_payload), c.st.timings.window_wait);
  if (!reply_ok(plan)) co_return plan;
  // `p` refers into `plan`, so `plan` must stay unchanged while the card is being built.
  const bj::object& p = plan.get_object();
  if (const bj::value* risky = p.if_contains("risky"); risky && risky->is_bool() && risky->get_bool()) {
    const bj::value* summary = p.if_contains("summary");
    // The card is titled with the plan's summary when that is a string, otherwise with the bare
    // tool name.
    bj::object fields{{"op", "app"},
                      {"name", summary && summary->is_string() ? std::string(summary->get_string()) : tool},
                      {"cwd", ""},
                      {"agent", ""},
                      {"text", clip_text(json::to_string(args))}};
    GateRequest gate{.key = "app:" + tool};
    const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
    if (!outcome.allowed) co_return refusal(outcome.message);
  }
  bj::object run_payload = app_payload("run", tool, args);
  // Runs with the same `args` that were planned and shown on the card, under app_run_wait instead
  // of the window_wait used for the other phases.
  co_return co_await ask_window(c, "coord-app", std::move(run_payload), c.st.timings.app_run_wait);
}

asio::awaitable<bj::value> link(const OpCall& c) {
  if (!c.st.is_chief(c.from)) co_return require_chief("link");
  const auto lead = c.st.resolve_target(c.from, get_str_field(c.req, "lead"), true);
  // The prefix tells the caller which of the two targets failed to resolve.
  if (!lead) co_return refusal("lead: " + lead.error());
  const auto helper = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true);
  if (!helper) co_return refusal("helper: " + helper.error());
  // Compares session ids after both targets are resolved, so two different spellings of one pane
  // are caught as well.
  if (lead->sessionId == helper->sessionId) co_return refusal("a pane cannot be its own helper");
  if (lead->kind == "peer" || helper->kind == "peer")
    co_return refusal(
        "a pane on another PC is tied from that PC — use `corvella spawn --pc` for a helper there");
  if (lead->sessionId == c.from || helper->sessionId == c.from)
    co_return refusal("the chief stays above the tabs — tie two other panes");

  bj::object fields{{"op", "link"}, {"name", helper->name}, {"lead", lead->name},
                    {"cwd", ""},    {"agent", ""},          {"text", ""}};
  // The order matters: tying B under A gives "link:A:B", while the reverse tie gives "link:B:A", a
  // key of its own.
  GateRequest gate{.key = "link:" + lead->sessionId + ":" + helper->sessionId};
  const auto outcome = co_await request_approval(c.st, c.env, c.ctx, std::move(gate), std::move(fields));
  if (!outcome.allowed) co_return refusal(outcome.message);
  // The window gets session ids, while the card and the reply use the names found when the targets
  // were resolved.
  bj::object payload{{"lead", lead->sessionId}, {"helper", helper->sessionId}};
  auto answer = co_await window_round_trip(c.st, c.env, c.ctx, "coord-link", std::move(payload),
                                           c.st.timings.window_wait);
  if (!answer) co_return refusal(answer.error());
  bj::value reply = normalize_window_reply(std::move(*answer));
  // `r` refers into `reply`, so the two names are added to the value that is returned.
  auto& r = reply.as_object();
  r["lead"] = lead->name;
  r["helper"] = helper->name;
  co_return reply;
}

}  // namespace corvella::coord::ops
