// prompt: types a text, as a prompt, into another pane's agent: now, when
// the pane is ready, or after its current turn. It refuses where the text
// would land in the wrong place (a shell under an agent still starting, the
// answer to a question the agent is asking, a shell with no agent) unless
// the caller forces it or asks to wait.

#include "coord/ops.hpp"
#include "coord/pane_question.hpp"
#include "coord/pane_typing.hpp"
#include "coord/request_keys.hpp"
#include "coord/screen_text.hpp"
#include "coord/sleep.hpp"
#include "coord/text_rules.hpp"

#include <chrono>

namespace corvella::coord::ops {

namespace bj = boost::json;

namespace {

long long whole_secs(Clock::duration d) {
  // Drops the fraction, so a limit of 90.5 seconds reads as "90s" in a message.
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string not_ready_reason(CoordState& st, const CoordPane& p, bool question) {
  // The agent test comes first because it decides where the text would land: in the agent, or in a
  // bare shell as a command. An unknown pane is treated as having no agent.
  if (st.has_agent(p.sessionId).value_or(false)) {
    // `question` carries what the caller found on the screen, so this reason is given even when
    // the recorded state is not "waiting".
    if (question || p.state == "waiting")
      return "it is waiting on a question — a prompt would answer that question instead of prompting it";
    return "it is still starting up — a prompt would land in the shell under the agent";
  }
  return "no agent is running in it right now (not started yet, or it exited) — the text would be typed into "
         "the shell "
         "as a command";
}

bj::value not_ready(CoordState& st, const CoordPane& p, bool question) {
  return refusal(
      "'" + p.name + "' is not ready for a prompt: " + not_ready_reason(st, p, question) +
      ". Use `--when ready` to wait for it, or `--force` if answering what it is showing is what you "
      "meant.");
}

// Waits for the agent to be seen working on the prompt.
boost::asio::awaitable<bj::value> wait_for_start(const OpCall& c, const CoordPane& p, std::string_view stage,
                                                 bool queued, std::uint64_t wait_ms) {
  // The request's own deadline can make this shorter than wait_ms, and the error below reports the
  // shortened limit.
  const auto limit = clamp_to_deadline(c.ctx, std::chrono::milliseconds(wait_ms));
  const auto start = Clock::now();
  for (;;) {
    const bool started = c.st.promptMarks.with([&](const auto& t) {
      const auto it = t.find(p.sessionId);
      // Being seen busy is not enough on its own: a mark that is still held does not count as
      // started.
      return it != t.end() && it->second.seenBusy && !it->second.held;
    });
    if (started)
      co_return bj::object{
          {"ok", true}, {"stage", "started"}, {"queued", queued}, {"sent", true}, {"name", p.name}};
    // Checked after the mark and before the limit, so a start noticed on the last round still
    // succeeds, and a closed pane is reported as closed rather than as slow.
    if (!c.st.agent_state_of(p.sessionId))
      co_return bj::object{{"ok", false}, {"error", "pane closed"}, {"stage", stage}};
    if (Clock::now() - start >= limit) {
      // By now the text has been typed or queued, so this failure must not lead to a second send.
      // The screen goes along in the message and in `tail` so the caller can judge what happened.
      const std::string screen = co_await screen_text_for(c.st, c.env, c.ctx, p.sessionId);
      std::string error = "the prompt was " + std::string(stage) + " but '" + p.name +
                          "' was not seen starting on it within " + std::to_string(whole_secs(limit)) +
                          "s — do not send it again; read its screen or wait for it";
      if (!screen.empty()) error += "\nlast lines on its screen:\n" + screen;
      co_return bj::object{
          {"ok", false}, {"error", error}, {"stage", stage}, {"name", p.name}, {"tail", screen}};
    }
    co_await sleep_for(c.st.timings.poll);
  }
}

}  // namespace

boost::asio::awaitable<bj::value> prompt(const OpCall& c) {
  const std::string text = get_str_field(c.req, "text");
  const bj::value* when_v = c.req.if_contains("when");
  // A missing or non-string `when` means "now".
  const std::string when = when_v && when_v->is_string() ? std::string(when_v->get_string()) : "now";
  const auto resolved = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true);
  if (!resolved) co_return refusal(resolved.error());
  // `p` refers into `resolved`, which lives in the coroutine's frame and so outlasts each co_await
  // below.
  const CoordPane& p = *resolved;
  const bool gateway = c.ctx.gateway_origin && c.from == kGatewayCaller;

  const bool force = get_flag(c.req, "force");
  bj::object fields{{"op", "prompt"}, {"name", p.name},          {"cwd", p.cwd},
                    {"agent", ""},    {"text", clip_text(text)}, {"caller", gateway ? "gateway" : ""}};
  TypingAsk ask;
  ask.panes = {p.sessionId};
  ask.force = force;
  ask.waits_for_ready = when == "ready";
  // The prefix keeps a gateway prompt and a pane's prompt to the same session under different gate
  // keys.
  ask.gate.key = (gateway ? "gateway:prompt:" : "prompt:") + p.sessionId;
  ask.gate.tied = c.st.lead_helper_op("prompt", c.from, p.sessionId);
  ask.card = std::move(fields);
  auto asked = co_await ask_to_type(c.st, c.env, c.ctx, std::move(ask));
  // Tested before the leave, so a pane showing a question gets the explanation from not_ready
  // instead of the leave's error.
  if (!asked.showing_question.empty()) co_return not_ready(c.st, p, true);
  if (!asked.leave) co_return refusal(asked.leave.error());

  // Force lowers the demand from a ready pane to one with an agent in it. With no agent, a forced
  // prompt is still refused below, or waits if `when` is "ready".
  bool ready =
      force ? c.st.has_agent(p.sessionId).value_or(false) : c.st.pane_ready(p.sessionId).value_or(false);
  if (!ready && !force && when != "ready" && c.st.has_agent(p.sessionId).value_or(false) &&
      c.st.leads(p.sessionId, c.from)) {
    // A helper reporting to its busy lead waits a while for it.
    ready = co_await wait_until_ready(
                c.st, p.sessionId, clamp_to_deadline(c.ctx, c.st.timings.lead_busy_wait)) == ReadyWait::ready;
  }
  if (!ready) {
    // Only "ready" goes on to the long wait; any other value ends here with the reason and the
    // flags that would change the outcome.
    if (when != "ready") co_return not_ready(c.st, p, false);
    const auto limit = clamp_to_deadline(c.ctx, c.st.timings.ready_wait);
    const ReadyWait waited = co_await wait_until_ready(c.st, p.sessionId, limit);
    if (waited == ReadyWait::gone) co_return refusal("pane closed");
    if (waited == ReadyWait::timed_out) {
      // Reads the state afresh, since the one in `p` dates from before the wait. It is empty if
      // the pane has no state any more.
      const std::string cur = c.st.agent_state_of(p.sessionId).value_or("");
      std::string error =
          "'" + p.name + "' was still not ready after " + std::to_string(whole_secs(limit)) + "s";
      if (cur == "waiting")
        error += " — it is waiting on a question (a person has to answer it; a prompt would pick an option)";
      if (deadline_exceeded(c.ctx, c.st.timings.ready_wait))
        error += " (as long as this command waits — nothing was sent)";
      co_return bj::object{{"ok", false}, {"state", cur}, {"error", error}};
    }
  }

  bool queued = false;
  // Both conditions are needed to queue: "done" on a pane that was not working falls through and
  // types at once.
  if (when == "done" && p.state == "working") {
    // The window types it once the turn ends, and reads the screen then.
    if (!force && co_await pane_shows_question(c.st, c.env, c.ctx, p.sessionId))
      co_return not_ready(c.st, p, true);
    // The mark is set before the event goes out, so it is already there when the window acts on
    // the queue.
    c.st.mark_prompted(p.sessionId, true);
    c.env.emit("coord-queue", bj::object{{"sessionId", p.sessionId}, {"text", text}});
    queued = true;
  } else if (auto typed = co_await type_with_leave(c.st, c.env, c.ctx, *asked.leave, p.sessionId, text);
             !typed) {
    // A question can still come up between the earlier checks and the typing. These two outcomes
    // are refusals with their own wording, while other failures pass on the stage where typing
    // stopped.
    if (typed.error().why == NotTyped::question) co_return not_ready(c.st, p, true);
    if (typed.error().why == NotTyped::question_unsaid) co_return refusal(question_came_up(p.name));
    const auto& f = typed.error().failure;
    co_return bj::object{{"ok", false}, {"error", f.message}, {"stage", f.stage}, {"name", p.name}};
  }
  // Reached only once the text was typed or queued, so refused and failed prompts are not
  // remembered.
  c.st.remember_prompt(c.from, p.sessionId, text);
  const std::string stage = queued ? "queued" : "submitted";

  // A missing or zero waitStartMs skips the wait. With 90000 the reply is held until the agent is
  // seen starting, for at most 90 seconds.
  if (const auto wait_ms = get_count_field(c.req, "waitStartMs").value_or(0); wait_ms != 0)
    co_return co_await wait_for_start(c, p, stage, queued, wait_ms);

  // A queued text has not been typed yet, so there is no echo to look for. A missing echo is only
  // reported in `noEcho`; the reply stays ok.
  const bool no_echo = queued ? false : !co_await wait_for_echo(c.st, c.env, p.sessionId);
  co_return bj::object{{"ok", true},      {"stage", stage}, {"queued", queued},
                       {"sent", !queued}, {"name", p.name}, {"noEcho", no_echo}};
}

}  // namespace corvella::coord::ops
