#include "coord/approval.hpp"

#include "coord/round_trips.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::string_view kRefused = "refused";
constexpr std::string_view kAlwaysRefused = "refused — you chose to always refuse this for this session";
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

asio::awaitable<Asked> ask_person(CoordState& st, CoordEnv& env, const RequestContext& ctx,
                                  std::string_view prefix, bj::object payload) {
  Asked a;
  a.id = st.next_request_id(prefix);
  if (ctx.requester && ctx.requester->gone()) {
    a.withdrawn = true;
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
  co_return a;
}

// Nobody answered: the refusal says how long the card waited and who could
// have answered it.
ApprovalOutcome unanswered(const Asked& asked, std::string_view where, std::string_view hint) {
  return refused("no answer — the approval prompt in Corvella" + std::string(where) +
                 " went unanswered for " + std::to_string(asked.waited_secs > 0 ? asked.waited_secs : 1) +
                 "s (" + std::string(hint) + ")");
}

}  // namespace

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

std::string gate_peek(const CoordState& st, const std::string& key) {
  const auto standing = standing_decision(st, key, false, false);
  if (!standing) return "ask";
  return standing->allowed ? "allow" : standing->message;
}

ApprovalOutcome record_decision(CoordState& st, const std::string& key, std::string_view d, bool chief,
                                bool gateway) {
  if (d == "allow") return allowed();
  if (d == "always" || d == "never") {
    st.approvalMemory.with([&](auto& t) { t[key] = d == "always"; });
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
                                                  std::string key, bj::object payload) {
  if (auto standing = standing_decision(st, key, ctx.caller_is_chief, ctx.gateway_origin)) co_return *standing;
  const Asked asked = co_await ask_person(st, env, ctx, "ap", std::move(payload));
  if (asked.withdrawn) co_return refused(kWithdrawn);
  if (!asked.decision)
    co_return unanswered(asked, "", "someone has to click it, or turn off \"ask before acting\" in Settings");
  co_return record_decision(st, key, *asked.decision, ctx.caller_is_chief, ctx.gateway_origin);
}

asio::awaitable<ApprovalOutcome> request_approval_every_time(CoordState& st, CoordEnv& env,
                                                             const RequestContext& ctx, bj::object payload) {
  payload["eachTime"] = true;
  const Asked asked = co_await ask_person(st, env, ctx, "ap", std::move(payload));
  if (asked.withdrawn) co_return refused(kWithdrawn);
  if (!asked.decision) co_return unanswered(asked, " on the helper's PC", "someone there has to click it");
  // The card offers nothing that would be kept: any other answer refuses.
  co_return *asked.decision == "allow" ? allowed() : refused(kRefused);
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
  const bool claimed = st.joinAsking.with([&](auto& slot) {
    if (slot) return false;
    slot = s;
    return true;
  });
  if (!claimed) co_return false;

  const auto entry = st.find_pane(s);
  bj::object payload{
      {"op", "join"}, {"name", entry ? entry->name : ""}, {"cwd", entry ? entry->cwd : ""}, {"sessionId", s}};
  const Asked asked = co_await ask_person(st, env, ctx, "jn", std::move(payload));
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
