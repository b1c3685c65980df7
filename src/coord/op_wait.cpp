// wait: blocks until a pane reaches a named state, or its time limit
// passes, and then says what the pane is doing.

#include "coord/ops.hpp"
#include "coord/pane_state_words.hpp"
#include "coord/request_keys.hpp"
#include "coord/screen_text.hpp"
#include "coord/sleep.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace corvella::coord::ops {

namespace bj = boost::json;

namespace {

// The refusal text in `wait` spells out the same words by hand, so a change here needs one there.
constexpr std::array<std::string_view, 6> kStates = {"ready", "working", "waiting",
                                                     "done",  "idle",    "stalled"};

// The prompt-mark test: a state left over from the turn before the
// prompt does not count as the answer to it.
bool mark_allows(CoordState& st, const std::string& id, std::string_view wanted) {
  // A pane without a mark passes. A held mark blocks however old it is. Otherwise the pane must
  // have left its old state since the prompt, or the grace period must have run out, so a prompt
  // that never visibly moved the pane does not block for the whole limit.
  return st.promptMarks.with([&](const auto& t) {
    const auto it = t.find(id);
    if (it == t.end()) return true;
    const PromptMark& m = it->second;
    if (m.held) return false;
    const bool flag = wanted == "done" ? m.seenNotDone : m.seenBusy;
    return flag || Clock::now() - m.at >= st.timings.prompt_grace;
  });
}

bool reached(CoordState& st, const CoordPane& entry, std::string_view wanted) {
  // These three are compared as they stand, without the mark test.
  if (wanted == "working" || wanted == "waiting" || wanted == "stalled") return entry.state == wanted;
  bool first = false;
  // `idle` means that no agent is in the pane, whatever its state word. For `ready`, an unknown
  // readiness counts as not ready.
  if (wanted == "done")
    first = entry.state == "done";
  else if (wanted == "idle")
    first = !entry.agent;
  else
    first = st.pane_ready(entry.sessionId).value_or(false) && entry.state != "working" &&
            entry.state != "stalled";
  return first && mark_allows(st, entry.sessionId, wanted);
}

}  // namespace

boost::asio::awaitable<bj::value> wait(const OpCall& c) {
  const bj::value* state_v = c.req.if_contains("state");
  // A missing state, or one that is not a string, means "done".
  const std::string wanted = state_v && state_v->is_string() ? std::string(state_v->get_string()) : "done";
  if (std::find(kStates.begin(), kStates.end(), wanted) == kStates.end())
    co_return refusal("unknown state '" + wanted +
                      "' — one of: ready, working, waiting, done, idle, stalled");
  // Ten minutes by default (600000 ms), cut to what the request's deadline allows. The timeout
  // message reports this cut value in whole seconds.
  const auto limit = clamp_to_deadline(
      c.ctx, std::chrono::milliseconds(get_count_field(c.req, "timeoutMs").value_or(600000)));
  const auto pane = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true);
  if (!pane) co_return refusal(pane.error());

  const auto start = Clock::now();
  for (;;) {
    // The pane is looked up afresh in each round, since its state changes while we sleep and it
    // may be gone altogether.
    const auto entry = c.st.find_pane(pane->sessionId);
    if (!entry) co_return refusal("pane closed");
    if (reached(c.st, *entry, wanted)) co_return bj::object{{"ok", true}, {"state", wanted}};
    // Tested after the state, so a limit of 0 still gets one look. The last sleep may run past the
    // limit by about one poll interval.
    if (Clock::now() - start >= limit) break;
    co_await sleep_for(c.st.timings.poll);
  }

  // Read again after the loop, so the message gives the state at the time of the answer; a pane
  // that has closed meanwhile gives an empty one.
  const std::string current = c.st.agent_state_of(pane->sessionId).value_or("");
  const std::string screen = co_await screen_text_for(c.st, c.env, c.ctx, pane->sessionId);
  std::string error = "timed out after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                      "s waiting for '" + pane->name + "' to be " + wanted + " — it is " +
                      describe_pane_state(current) + " now";
  if (wanted == "done" && (current == "working" || current == "stalled"))
    error += " (run the same wait again to keep waiting)";
  if (!screen.empty()) error += "\nlast lines on its screen:\n" + screen;
  co_return bj::object{{"ok", false}, {"error", error}, {"state", current}, {"tail", screen}};
}

}  // namespace corvella::coord::ops
