// result: the answer a pane's agent gave, read from the agent's own
// conversation on this PC or on the pane's server.

#include "common/blocking.hpp"
#include "coord/ops.hpp"
#include "coord/pane_state_words.hpp"
#include "coord/request_keys.hpp"

namespace corvella::coord::ops {

namespace bj = boost::json;

namespace {

std::string no_result(const CoordPane& p, std::string_view why) {
  return "no result for '" + p.name + "': " + std::string(why);
}

// The conversation ids other registered panes own, which a search of the
// pane's folder must not pick.
std::vector<std::string> other_conversations(CoordState& st, const std::string& id) {
  // The pane's own entry is skipped, so its conversation stays open to the search, and panes with
  // no known conversation add nothing.
  return st.panes.with([&](const auto& t) {
    std::vector<std::string> out;
    for (const auto& [sid, p] : t)
      if (sid != id && !p.agentSession.empty()) out.push_back(p.agentSession);
    return out;
  });
}

}  // namespace

// Works in three steps: find which conversation the pane's agent is in, find the caller's last
// prompt if asked to, then read the reply locally or through the server. An error, no answer yet
// and a text each get their own kind of reply.
boost::asio::awaitable<bj::value> result(const OpCall& c) {
  const auto resolved = c.st.resolve_target(c.from, get_str_field(c.req, "target"), true);
  if (!resolved) co_return refusal(resolved.error());
  // A copy, so what the process lookup fills in below serves this call and does not change the
  // registered pane.
  CoordPane p = *resolved;
  const bool since_prompt = get_flag(c.req, "sincePrompt");

  std::uint64_t agent_started_ms = 0;
  // With `sincePrompt` the lookup runs even when a conversation is already recorded, as it also
  // yields the agent's start time. Otherwise that time stays 0.
  if (p.kind == "local" && (p.agentSession.empty() || since_prompt)) {
    const std::string id = p.sessionId;
    // The lambda borrows `id` and passes it as a list of one. Both must stay in this coroutine's
    // frame until the await ends.
    auto found = co_await common::run_blocking(c.env.blocking_executor(), [&env = c.env, &id] {
      return env.attribute_agent_sessions(std::span<const std::string>(&id, 1));
    });
    // If the lookup fails or finds no conversation, the recorded values stand, so a conversation
    // known before is still read.
    if (found) {
      if (auto it = found->find(id); it != found->end() && it->second.sessionId) {
        p.agent = true;
        p.agentSession = *it->second.sessionId;
        p.agentKind = it->second.agent;
        agent_started_ms = it->second.startedMs;
      }
    }
  }
  // Tells a pane without an agent from one whose conversation is not known; the advice in the
  // second case depends on whether the pane is on a server.
  if (p.agentSession.empty()) {
    if (!p.agent) co_return refusal(no_result(p, "no agent is running in it"));
    if (p.kind == "ssh")
      co_return refusal(
          no_result(p,
                    "Corvella has not learned which conversation its agent is in — on a server that "
                    "comes from the Claude hook (install it from the tab's menu); `corvella read` shows "
                    "its screen meanwhile"));
    co_return refusal(
        no_result(p,
                  "Corvella has not learned which conversation its agent is in yet — it is read from "
                  "the process list every few seconds; try again shortly, or `corvella read` its screen"));
  }

  std::optional<std::string> anchor;
  if (since_prompt) {
    // The key joins caller and pane, so a prompt that another pane sent does not serve as this
    // caller's anchor.
    anchor = c.st.lastPrompts.with([&](const auto& t) -> std::optional<std::string> {
      const auto it = t.find(pair_key(c.from, p.sessionId));
      if (it == t.end()) return std::nullopt;
      return it->second;
    });
    // Refuses instead of reading without an anchor, which would ask for the last answer whoever
    // had prompted for it.
    if (!anchor)
      co_return refusal("--since-prompt: you have not prompted '" + p.name +
                        "' through Corvella since it opened (or since the app restarted)");
  }
  const std::string agent = p.agentKind.empty() ? "claude" : p.agentKind;

  ReplyRead read;
  if (p.kind == "local") {
    agents::SincePromptRequest request{
        .agent = agent,
        .conversationId = p.agentSession,
        .excludedIds = other_conversations(c.st, p.sessionId),
        .prompt = anchor,
        .cwd = p.cwd.empty() ? std::nullopt : std::optional<std::string>(p.cwd),
        .sinceMs = agent_started_ms};
    // The job borrows `request`, which therefore has to live until the await is over.
    auto job = co_await common::run_blocking(c.env.blocking_executor(),
                                    [&env = c.env, &request] { return env.reply_since_prompt(request); });
    // There are two layers of failure: the job may not have run, or the read itself may have
    // failed. The first is folded into the second, so one test below covers both.
    read = job ? std::move(*job) : ReplyRead(std::unexpected(job.error()));
  } else {
    // Over the network, not on a blocking worker: the pane's connection
    // serves, within 25 s or what is left of the request's budget.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        clamp_to_deadline(c.ctx, std::chrono::milliseconds(25000)));
    auto pending = c.env.read_remote_transcript(p.serverId, agent, p.agentSession, p.cwd, anchor, limit);
    auto got = co_await std::move(pending);
    // An empty outer result means there was no connection; otherwise the inner result carries its
    // own error or text.
    if (!got)
      read = std::unexpected(std::string("its server is not connected"));
    else
      read = std::move(*got);
  }

  if (!read) co_return refusal(no_result(p, read.error()));
  // The read worked but found no answer. That is reported with the pane's state, so the caller can
  // decide to wait.
  if (!*read)
    co_return bj::object{
        {"ok", false},
        {"error", "'" + p.name + "' has not answered " + (anchor ? "your last prompt" : "its last prompt") +
                      " yet — it is " + describe_pane_state(p.state)},
        {"state", p.state}};
  // Marks text from a turn that may still be going on. The state is the one copied when the target
  // was resolved, not one taken after the read.
  const bool partial = p.state == "working" || p.state == "stalled";
  co_return bj::object{
      {"ok", true}, {"name", p.name}, {"text", std::move(**read)}, {"state", p.state}, {"partial", partial}};
}

}  // namespace corvella::coord::ops
