#include "coord/approval.hpp"

#include "coord/round_trips.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kRefused = "refused";
constexpr std::string_view kAlwaysRefused = "refused — you chose to always refuse this for this session";
constexpr std::string_view kCrowded =
    "refused — this caller already has 5 approval cards waiting for the person; wait for them to be answered "
    "before asking again";
constexpr std::string_view kWithdrawn = "withdrawn — the caller went away before the approval was answered";

ApprovalOutcome allowed() {
  return {true, {}};
}
ApprovalOutcome refused(std::string_view why) {
  return {false, std::string(why)};
}

// The decision waits on the shared counter and the wait bound of the
// window round trips; the answer arrives through coord_approved.
struct Asked {
  std::string id;
  std::optional<std::string> decision;
  long long waited_secs = 0;
  bool withdrawn = false;  // the requester went: whatever was answered, nothing is done
  bool crowded = false;    // the asker has as many cards waiting as it may: nobody was asked
};

// Takes a card nobody waits for any more off the window: the entry leaves
// the table under its lock (so a click that lands now finds nothing), the
// waiter wakes without an answer, and the page drops the card.
// `withdrawn` is set before the waiter can wake.
void withdraw_card(CoordState& st, CoordEnv& env, const std::string& id, std::atomic<bool>& withdrawn) {
  const bool took = st.pendingApprovals.with([&](auto& t) {
    const auto it = t.find(id);
    if (it == t.end()) return false;
    withdrawn.store(true);
    it->second.drop();
    t.erase(it);
    return true;
  });
  if (took) env.emit("coord-approve-withdrawn", bj::object{{"reqId", id}});
}

void emit_approve_lapsed(CoordEnv& env, const std::string& id) {
  env.emit("coord-approve-lapsed", bj::object{{"reqId", id}});
}

// Who the bound on waiting cards counts against: the pane of this PC that
// asked, the linked PC's tab by its entry here (its name is that PC's to
// change), the gateway or the assistant.
std::string asker_of(const RequestContext& ctx) {
  if (ctx.peer_asker) return "pc:" + ctx.peer_asker->caller;
  if (ctx.gateway_origin) return "gateway";
  if (ctx.assistant_origin) return "assistant";
  return "pane:" + ctx.caller_pane;
}

// Takes a place for one more card of `asker`, or none when it has as many
// waiting as it may.
bool take_card_place(CoordState& st, const std::string& id, const std::string& asker, std::string key) {
  return st.askedCards.with([&](auto& t) {
    std::size_t waiting = 0;
    for (const auto& [_, card] : t) waiting += card.asker == asker ? 1 : 0;
    if (waiting >= kCardsPerAsker) return false;
    t.insert_or_assign(id, AskedCard{asker, std::move(key)});
    return true;
  });
}

asio::awaitable<Asked> ask_person(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                  std::string_view prefix, bj::object payload, std::string key) {
  Asked a;
  a.id = st.next_request_id(prefix);
  if (ctx.requester && ctx.requester->gone()) {
    a.withdrawn = true;
    co_return a;
  }
  if (prefix == "ap" && !take_card_place(st, a.id, asker_of(ctx), std::move(key))) {
    a.crowded = true;
    co_return a;
  }
  common::AnswerSlot<std::string> slot(co_await asio::this_coro::executor);
  st.pendingApprovals.with([&](auto& t) { t.insert_or_assign(a.id, slot); });
  payload["reqId"] = a.id;
  if (prefix == "ap" && ctx.caller_is_chief) payload["chief"] = true;
  if (prefix == "ap" && ctx.peer_asker) {
    payload["pc"] = ctx.peer_asker->pc;
    payload["pcTab"] = ctx.peer_asker->tab;
  }
  if (prefix == "ap" && !ctx.caller_pane.empty()) {
    // The window names the asker as its strip does, by this pane id; the
    // registry's name stands in for a pane the window cannot find.
    if (const auto asker = st.find_pane(ctx.caller_pane)) {
      payload["askerId"] = asker->sessionId;
      payload["askerName"] = asker->name;
    }
  }
  env.emit("coord-approve", payload);
  auto card_withdrawn = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t watch = ctx.requester ? ctx.requester->on_leave([&st, &env, id = a.id, card_withdrawn] {
    withdraw_card(st, env, id, *card_withdrawn);
  })
                                            : 0;
  const auto bound = wait_bound(ctx, st.timings.approval_wait);
  a.waited_secs = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
  a.decision = co_await await_answer(st.pendingApprovals, a.id, slot, bound);
  if (ctx.requester) {
    ctx.requester->forget(watch);
    a.withdrawn = ctx.requester->gone();
  }
  // A card withdrawn has left the page already; one that ran out of time
  // is taken off it here.
  if (!a.decision && !card_withdrawn->load()) emit_approve_lapsed(env, a.id);
  st.askedCards.with([&](auto& t) { t.erase(a.id); });
  co_return a;
}

// Nobody answered: the refusal says how long the card waited and who could
// have answered it.
ApprovalOutcome unanswered(const Asked& asked, std::string_view where, std::string_view hint) {
  return refused("no answer — the approval prompt in Corvella" + std::string(where) +
                 " went unanswered for " + std::to_string(asked.waited_secs > 0 ? asked.waited_secs : 1) +
                 "s (" + std::string(hint) + ")");
}

// What the switches and the remembered answers decide for `key` before
// anyone is asked; nothing when the person has to be asked.
std::optional<ApprovalOutcome> standing_decision(const CoordState& st, const std::string& key, bool chief,
                                                 bool gateway) {
  if (!st.approveRequired.load()) return allowed();
  if (st.autoApprove.load()) return allowed();
  if (st.sessionAllow.load()) return allowed();
  if (chief && st.chiefTrust.load()) return allowed();
  const auto remembered = st.approvalMemory.with([&](const auto& t) -> std::optional<bool> {
    const auto it = t.find(key);
    if (it == t.end()) return std::nullopt;
    return it->second;
  });
  if (remembered) return *remembered ? allowed() : refused(kAlwaysRefused);
  if (gateway && (st.gatewayForever.load() || st.gatewaySession.load())) return allowed();
  return std::nullopt;
}

// A kept refusal answers the cards still waiting under the same key: the
// person said no to all of them at once. They leave the page quietly, as
// cards nobody waits for do: their askers are still there, so the toast of
// a caller gone would tell the person something untrue.
void answer_covered_cards(CoordState& st, CoordEnv& env, const std::string& key) {
  if (key.empty()) return;
  std::vector<std::string> covered;
  st.askedCards.with([&](const auto& t) {
    for (const auto& [id, card] : t)
      if (card.key == key) covered.push_back(id);
  });
  for (const auto& id : covered)
    if (st.approved(id, "never")) emit_approve_lapsed(env, id);
}

}  // namespace

GateDecision gate_decision(const CoordState& st, const RequestContext& ctx, const GateRequest& r) {
  const bool tie_spares = r.tied && !r.answers_question;
  if (ctx.peer_origin) {
    if (tie_spares && ctx.peer_tie_trusted) return {GateVerdict::allow, {}};
    return {GateVerdict::ask_each_time, {}};
  }
  if (ctx.assistant_origin) {
    const auto standing = standing_decision(st, r.key, false, false);
    if (!standing) return {GateVerdict::ask_each_time, {}};
    if (standing->allowed) return {GateVerdict::allow, {}};
    return {GateVerdict::refuse, standing->message};
  }
  if (tie_spares) return {GateVerdict::allow, {}};
  const auto standing = standing_decision(st, r.key, ctx.caller_is_chief, ctx.gateway_origin);
  if (!standing) return {GateVerdict::ask, {}};
  if (standing->allowed) return {GateVerdict::allow, {}};
  return {GateVerdict::refuse, standing->message};
}

std::string assistant_gate_word(const CoordState& st, const std::string& key) {
  const RequestContext assistant{.assistant_origin = true};
  const GateDecision d = gate_decision(st, assistant, GateRequest{.key = key});
  if (d.verdict == GateVerdict::allow) return "allow";
  if (d.verdict == GateVerdict::refuse) return d.message;
  return "ask";
}

ApprovalOutcome record_decision(CoordState& st, CoordEnv& env, const std::string& key, std::string_view d,
                                bool chief, bool gateway) {
  if (d == "allow") return allowed();
  if (d == "always" || d == "never") {
    st.approvalMemory.with([&](auto& t) { t[key] = d == "always"; });
    if (d == "never") answer_covered_cards(st, env, key);
    return d == "always" ? allowed() : refused(kRefused);
  }
  if (d == "forever") {
    (gateway ? st.gatewayForever : st.autoApprove).store(true);
    return allowed();
  }
  if (d == "session") {
    (gateway ? st.gatewaySession : st.sessionAllow).store(true);
    return allowed();
  }
  if (d == "chief" && chief) {
    st.chiefTrust.store(true);
    return allowed();
  }
  return refused(kRefused);
}

asio::awaitable<ApprovalOutcome> request_approval(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                                  GateRequest r, bj::object payload) {
  const GateDecision decision = gate_decision(st, ctx, r);
  if (decision.verdict == GateVerdict::allow) co_return allowed();
  if (decision.verdict == GateVerdict::refuse) co_return refused(decision.message);
  const bool each_time = decision.verdict == GateVerdict::ask_each_time;
  if (each_time) payload["eachTime"] = true;
  // A card whose answer is not kept is covered by no kept refusal either.
  // Named, never a temporary of the co_await expression: g++ 12 destroys
  // those twice.
  std::string covered_by = each_time ? std::string() : r.key;
  const Asked asked = co_await ask_person(st, env, ctx, "ap", std::move(payload), std::move(covered_by));
  if (asked.crowded) co_return refused(kCrowded);
  if (asked.withdrawn) co_return refused(kWithdrawn);
  if (each_time) {
    if (!asked.decision) co_return unanswered(asked, " on the other PC", "someone there has to click it");
    // The card offers nothing that would be kept: any other answer refuses.
    co_return *asked.decision == "allow" ? allowed() : refused(kRefused);
  }
  if (!asked.decision)
    co_return unanswered(asked, "", "someone has to click it, or turn off \"ask before acting\" in Settings");
  co_return record_decision(st, env, r.key, *asked.decision, ctx.caller_is_chief, ctx.gateway_origin);
}

bool shown_by_a_tab(const CoordState& st, const std::string& session_id) {
  const auto entry = st.find_pane(session_id);
  return entry && !entry->name.empty();
}

asio::awaitable<bool> ask_join_approval(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                        const std::string& s) {
  if (s.empty()) co_return false;
  if (st.joinRefused.with([&](const auto& set) { return set.contains(s); })) co_return false;
  if (st.joinAllowed.with([&](const auto& set) { return set.contains(s); })) co_return true;

  const auto admit = [&] {
    st.joinAllowed.with([&](auto& set) { set.insert(s); });
    st.panes.with([&](auto& t) {
      if (auto it = t.find(s); it != t.end()) it->second.allowed = true;
    });
  };
  if (st.autoApprove.load()) {
    admit();
    co_return true;
  }
  if (!shown_by_a_tab(st, s)) co_return false;
  const bool claimed = st.joinAsking.with([&](auto& slot) {
    if (slot) return false;
    slot = s;
    return true;
  });
  if (!claimed) co_return false;

  const auto entry = st.find_pane(s);
  bj::object payload{
      {"op", "join"}, {"name", entry ? entry->name : ""}, {"cwd", entry ? entry->cwd : ""}, {"sessionId", s}};
  std::string no_key;  // a join card is not a request's: no bound, no kept answer covers it
  const Asked asked = co_await ask_person(st, env, ctx, "jn", std::move(payload), std::move(no_key));
  // A reset during the wait may have handed the slot to another pane.
  st.joinAsking.with([&](auto& slot) {
    if (slot == s) slot.reset();
  });
  if (asked.withdrawn || !asked.decision) co_return false;
  if (*asked.decision == "project" || *asked.decision == "session") {
    admit();
    co_return true;
  }
  st.joinRefused.with([&](auto& set) { set.insert(s); });
  co_return false;
}

}  // namespace corvella::coord
