// The approval gate's decision table, with the window's card answered by
// a fake that picks a decision for every "coord-approve".

#include "coord/approval.hpp"
#include "fake_env.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace corvella::coord {
namespace {

using testing::FakeEnv;
using testing::run_on;

struct Gate : ::testing::Test {
  boost::asio::thread_pool pool{2};
  CoordState st{testing::quick_timings()};
  FakeEnv env{pool.get_executor()};
  std::optional<std::string> decision;  // none: nobody clicks

  Gate() {
    env.on_emit = [this](const testing::Event& e) {
      if (e.name == "coord-approve" && decision)
        st.approved(std::string(e.payload.at("reqId").as_string()), *decision);
    };
  }
  ~Gate() override { pool.join(); }

  ApprovalOutcome ask(std::string key, RequestContext ctx = {}) {
    boost::json::object payload{{"op", "prompt"}, {"name", "x"}, {"cwd", ""}, {"agent", ""}, {"text", ""}};
    return run_on(pool.get_executor(),
                  request_approval(st, env, ctx, GateRequest{.key = std::move(key)}, std::move(payload)));
  }
  std::size_t cards() const { return env.events_named("coord-approve").size(); }
};

TEST_F(Gate, SwitchesThatLetEverythingThroughAskNothing) {
  st.approveRequired = false;
  EXPECT_TRUE(ask("prompt:a").allowed);
  st.approveRequired = true;
  st.autoApprove = true;
  EXPECT_TRUE(ask("prompt:a").allowed);
  st.autoApprove = false;
  st.sessionAllow = true;
  EXPECT_TRUE(ask("prompt:a").allowed);
  st.sessionAllow = false;
  st.chiefTrust = true;
  EXPECT_TRUE(ask("prompt:a", {.caller_is_chief = true}).allowed);
  EXPECT_EQ(cards(), 0u);
}

TEST_F(Gate, DecisionTable) {
  struct Case {
    const char* decision;
    bool gateway;
    bool chief;
    bool allowed;
    std::atomic<bool> CoordState::*sets;
  } cases[] = {
      {"allow", false, false, true, nullptr},
      {"forever", false, false, true, &CoordState::autoApprove},
      {"forever", true, false, true, &CoordState::gatewayForever},
      {"session", false, false, true, &CoordState::sessionAllow},
      {"session", true, false, true, &CoordState::gatewaySession},
      {"chief", false, true, true, &CoordState::chiefTrust},
      {"chief", false, false, false, nullptr},
      {"deny", false, false, false, nullptr},
      {"anything", true, false, false, nullptr},
  };
  using Flag = std::atomic<bool> CoordState::*;
  const Flag flags[] = {&CoordState::autoApprove, &CoordState::gatewayForever, &CoordState::sessionAllow,
                        &CoordState::gatewaySession, &CoordState::chiefTrust};
  for (const auto& c : cases) {
    for (Flag f : flags) (st.*f) = false;
    decision = c.decision;
    const auto out = ask("k", {.caller_is_chief = c.chief, .gateway_origin = c.gateway});
    EXPECT_EQ(out.allowed, c.allowed) << c.decision;
    if (!c.allowed) {
      EXPECT_EQ(out.message, "refused") << c.decision;
    }
    for (Flag f : flags) EXPECT_EQ((st.*f).load(), f == c.sets) << c.decision;
  }
  const auto last = env.events_named("coord-approve").back().payload.as_object();
  EXPECT_TRUE(last.contains("reqId"));
  EXPECT_FALSE(last.contains("chief"));
  const auto chief_card = env.events_named("coord-approve")[5].payload.as_object();
  EXPECT_EQ(chief_card.at("chief"), true);
}

TEST_F(Gate, RememberedAnswersApplyToTheSameKeyOnly) {
  decision = "always";
  EXPECT_TRUE(ask("prompt:X").allowed);
  decision.reset();
  EXPECT_TRUE(ask("prompt:X").allowed);
  EXPECT_EQ(cards(), 1u);
  decision = "never";
  EXPECT_FALSE(ask("close:X").allowed);
  EXPECT_EQ(ask("close:X").message, "refused — you chose to always refuse this for this session");
  EXPECT_EQ(cards(), 2u);
  EXPECT_FALSE(
      ask("gateway:prompt:X", {.gateway_origin = true}).allowed);  // a pane's answer is not the gateway's
  EXPECT_EQ(cards(), 3u);
}

TEST_F(Gate, NobodyAnswersAndTheCardIsWithdrawn) {
  const auto out = ask("prompt:a");
  EXPECT_FALSE(out.allowed);
  EXPECT_EQ(out.message,
            "no answer — the approval prompt in Corvella went unanswered for 1s (someone has to click it, or "
            "turn off "
            "\"ask before acting\" in Settings)");
  const auto lapsed = env.events_named("coord-approve-lapsed");
  ASSERT_EQ(lapsed.size(), 1u);
  EXPECT_EQ(lapsed[0].payload.at("reqId"), env.events_named("coord-approve")[0].payload.at("reqId"));
  EXPECT_TRUE(st.pendingApprovals.copy().empty());
  // A click after the card lapsed finds nothing.
  EXPECT_FALSE(st.approved(std::string(lapsed[0].payload.at("reqId").as_string()), "allow"));
}

TEST_F(Gate, ThePassedDeadlineStillShowsTheCardAndNamesOneSecond) {
  const auto out = ask("prompt:a", {.deadline = Clock::now() - std::chrono::seconds(1)});
  EXPECT_EQ(cards(), 1u);
  EXPECT_NE(out.message.find("unanswered for 1s"), std::string::npos);
}

// What only the person at this PC may allow, each time: none of this PC's
// switches or remembered yeses stands in, only Allow lets it through, and
// no answer is kept for later. The card says who asked from which PC.
TEST_F(Gate, AnEveryTimeCardAsksWhateverTheSwitchesAndKeepsNoAnswer) {
  const RequestContext ctx{.peer_origin = true, .peer_asker = PeerAsker{"desk", "build"}};
  auto ask_each_time = [&] {
    boost::json::object payload{{"op", "prompt"}, {"name", "h"}, {"cwd", ""}, {"agent", ""}, {"text", "go"}};
    return run_on(pool.get_executor(),
                  request_approval(st, env, ctx, GateRequest{.key = "prompt:h"}, std::move(payload)));
  };
  st.approveRequired = false;
  st.autoApprove = true;
  st.sessionAllow = true;
  st.approvalMemory.with([](auto& t) { t["prompt:h"] = true; });
  decision = "allow";
  EXPECT_TRUE(ask_each_time().allowed);
  EXPECT_EQ(cards(), 1u);
  const auto card = env.events_named("coord-approve").back().payload.as_object();
  EXPECT_EQ(card.at("eachTime"), true);
  EXPECT_EQ(card.at("pc"), "desk");
  EXPECT_EQ(card.at("pcTab"), "build");

  st.approveRequired = true;
  st.autoApprove = false;
  st.sessionAllow = false;
  st.approvalMemory.with([](auto& t) { t.clear(); });
  for (const char* answer : {"always", "session", "forever", "never", "deny"}) {
    decision = answer;
    const auto out = ask_each_time();
    EXPECT_FALSE(out.allowed) << answer;
    EXPECT_EQ(out.message, "refused") << answer;
  }
  EXPECT_FALSE(st.autoApprove || st.sessionAllow);
  EXPECT_TRUE(st.approvalMemory.copy().empty());

  decision.reset();
  EXPECT_EQ(ask_each_time().message,
            "no answer — the approval prompt in Corvella on the other PC went unanswered for 1s (someone "
            "there has to click it)");
}

TEST_F(Gate, JoinQuestionOnePaneAtATime) {
  st.panes.with([](auto& t) {
    t["s"] = CoordPane{.sessionId = "s", .name = "빌드", .cwd = "/w", .kind = "local"};
    t["t"] = CoordPane{.sessionId = "t", .name = "test", .cwd = "/w", .kind = "local"};
    t["u"] = CoordPane{.sessionId = "u", .name = "ui", .cwd = "/w", .kind = "local"};
  });
  decision = "session";
  EXPECT_TRUE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "s")));
  EXPECT_TRUE(st.find_pane("s")->allowed);
  const auto card = env.events_named("coord-approve")[0].payload.as_object();
  EXPECT_EQ(card.at("op"), "join");
  EXPECT_EQ(card.at("name"), "빌드");
  EXPECT_EQ(card.at("sessionId"), "s");
  EXPECT_TRUE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "s")));  // remembered
  EXPECT_EQ(cards(), 1u);

  decision = "deny";
  EXPECT_FALSE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "t")));
  EXPECT_FALSE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "t")));
  EXPECT_EQ(cards(), 2u);
  EXPECT_FALSE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "")));

  // While one join card is open, another pane is refused at once, and may
  // ask again later.
  st.joinAsking.with([](auto& j) { j = "other"; });
  decision = "project";
  EXPECT_FALSE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "u")));
  EXPECT_EQ(cards(), 2u);
  st.joinAsking.with([](auto& j) { j.reset(); });
  EXPECT_TRUE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "u")));
}

// A pane no tab shows (no report of the window names it) raises no card:
// it would read "Target: / Folder:" with nothing to judge it by.
TEST_F(Gate, APaneNoTabShowsIsNeverAskedAbout) {
  decision = "session";
  const struct {
    const char* what;
    std::optional<CoordPane> entry;
  } cases[] = {
      {"no entry", std::nullopt},
      {"an entry with no name", CoordPane{.sessionId = "g", .name = "", .cwd = "", .kind = "local"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    st.reset();
    st.panes.with([&](auto& t) {
      t.erase("g");
      if (c.entry) t["g"] = *c.entry;
    });
    const std::size_t before = cards();
    EXPECT_FALSE(shown_by_a_tab(st, "g"));
    EXPECT_FALSE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "g")));
    EXPECT_EQ(cards(), before);
    EXPECT_FALSE(st.joinAsking.copy().has_value());  // the slot is free for a pane a tab shows
  }
}

TEST_F(Gate, AnAdmittedPaneWithoutAFolderStaysInOnItsNextReports) {
  // An SSH pane of a server not taking part, reporting no folder.
  StoreView store;
  store.servers.push_back({"srv", "box", false});
  PaneReport r = testing::report("s", "ssh");
  r.allowOverride.reset();
  r.kind = "ssh";
  r.serverId = "srv";
  r.cwd = "";
  const auto update = [&] {
    return st.update_pane(r, [&] { return std::expected<StoreView, std::string>(store); });
  };
  EXPECT_FALSE(update());

  decision = "session";
  EXPECT_TRUE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "s")));
  EXPECT_TRUE(update());
  EXPECT_TRUE(update());
  EXPECT_TRUE(st.find_pane("s")->allowed);
  r.allowOverride = false;  // the person's own choice for the pane still rules
  EXPECT_FALSE(update());

  // A refused pane stays out.
  r.sessionId = "t";
  r.allowOverride.reset();
  decision = "deny";
  EXPECT_FALSE(run_on(pool.get_executor(), ask_join_approval(st, env, {}, "t")));
  EXPECT_FALSE(update());
}

}  // namespace
}  // namespace corvella::coord

namespace corvella::coord {
namespace {

TEST(GatePeek, TellsTheAssistantWhatTheGateWouldDoForItsCall) {
  using Flag = std::atomic<bool> CoordState::*;
  const std::string always_refused = "refused — you chose to always refuse this for this session";
  struct Case {
    const char* name;
    std::vector<Flag> on;
    std::vector<Flag> off;
    std::map<std::string, bool> memory;
    std::string want;
  };
  const Case cases[] = {
      {"nothing_set", {}, {}, {}, "ask"},
      {"approval_off", {}, {&CoordState::approveRequired}, {{"prompt:b", false}}, "allow"},
      {"auto", {&CoordState::autoApprove}, {}, {{"prompt:b", false}}, "allow"},
      {"session", {&CoordState::sessionAllow}, {}, {}, "allow"},
      // The chief's trust and the gateway's switches are not the assistant's.
      {"chief_trust", {&CoordState::chiefTrust}, {}, {}, "ask"},
      {"gateway_forever", {&CoordState::gatewayForever, &CoordState::gatewaySession}, {}, {}, "ask"},
      {"remembered_yes", {}, {}, {{"prompt:b", true}}, "allow"},
      {"remembered_no", {}, {}, {{"prompt:b", false}}, always_refused},
      {"other_key_remembered", {}, {}, {{"prompt:c", true}, {"prompt:", false}}, "ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoordState st;
    for (auto f : c.on) (st.*f) = true;
    for (auto f : c.off) (st.*f) = false;
    st.approvalMemory.with([&](auto& t) {
      for (const auto& [k, v] : c.memory) t[k] = v;
    });
    EXPECT_EQ(assistant_gate_word(st, "prompt:b"), c.want);
    // A look decides nothing.
    EXPECT_EQ(st.approvalMemory.with([](const auto& t) { return t.size(); }), c.memory.size());
  }
}

// A card the window shows on its own records its answer as a plain caller;
// what the gate then tells the assistant for that key and for another.
TEST(GateAnswer, KeepsThePlainCallersAnswerAsTheGateDoes) {
  const std::string always_refused = "refused — you chose to always refuse this for this session";
  struct Case {
    const char* decision;
    bool allowed;
    std::string same_key;
    std::string other_key;
  };
  const Case cases[] = {
      {"allow", true, "ask", "ask"},
      {"session", true, "allow", "allow"},
      {"forever", true, "allow", "allow"},
      {"always", true, "allow", "ask"},
      {"never", false, always_refused, "ask"},
      // Only the chief may trust the chief; the gateway's switches are not a plain caller's.
      {"chief", false, "ask", "ask"},
      {"deny", false, "ask", "ask"},
      {"", false, "ask", "ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    boost::asio::thread_pool pool{1};
    CoordState st;
    testing::FakeEnv env{pool.get_executor()};
    const auto out = record_decision(st, env, "spawn:a", c.decision, false, false);
    EXPECT_EQ(out.allowed, c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(out.message, "refused");
    }
    EXPECT_EQ(assistant_gate_word(st, "spawn:a"), c.same_key);
    EXPECT_EQ(assistant_gate_word(st, "prompt:b"), c.other_key);
    EXPECT_FALSE(st.gatewaySession.load());
    EXPECT_FALSE(st.gatewayForever.load());
    EXPECT_FALSE(st.chiefTrust.load());
    pool.join();
  }
}

}  // namespace
}  // namespace corvella::coord

namespace corvella::coord {
namespace {

// Every acting op, from every origin, under every local switch and
// remembered answer: a linked PC's request is asked whatever this PC's
// switches say (only a trusted tie spares it), a local one follows them,
// and the assistant follows them without a tie or a kept answer of its own.
TEST(GateTable, EveryOpFromEveryOriginUnderEverySwitch) {
  using Flag = std::atomic<bool> CoordState::*;
  struct Op {
    const char* name;
    bool tied;
    bool answers_question;
  };
  const Op ops[] = {
      {"prompt", false, false}, {"prompt", true, false},        {"prompt", false, true},
      {"prompt", true, true},   {"send", false, false},         {"send", true, false},
      {"fetch", false, false},  {"fetch", true, false},         {"close", false, false},
      {"spawn", false, false},  {"link", false, false},         {"broadcast", false, false},
      {"app", false, false},    {"open-project", false, false}, {"update", false, false},
  };
  enum class From { pane, chief, gateway, peer, peer_trusted_tie, assistant };
  const From origins[] = {From::pane,           From::chief,    From::gateway, From::peer,
                          From::peer_trusted_tie, From::assistant};
  struct Switch {
    const char* name;
    Flag flag;  // turned to `to`
    bool to;
    std::optional<bool> remembered;
  };
  const Switch switches[] = {
      {"nothing", nullptr, false, std::nullopt},
      {"ask before acting off", &CoordState::approveRequired, false, std::nullopt},
      {"don't ask again", &CoordState::autoApprove, true, std::nullopt},
      {"allow all this session", &CoordState::sessionAllow, true, std::nullopt},
      {"chief trusted", &CoordState::chiefTrust, true, std::nullopt},
      {"gateway forever", &CoordState::gatewayForever, true, std::nullopt},
      {"gateway session", &CoordState::gatewaySession, true, std::nullopt},
      {"always allow", nullptr, false, true},
      {"always deny", nullptr, false, false},
  };
  // What a local request gets under a switch, before any tie.
  const auto local_rule = [](const Switch& sw, From from) {
    if (sw.remembered) return *sw.remembered ? GateVerdict::allow : GateVerdict::refuse;
    if (sw.flag == &CoordState::approveRequired || sw.flag == &CoordState::autoApprove ||
        sw.flag == &CoordState::sessionAllow)
      return GateVerdict::allow;
    if (sw.flag == &CoordState::chiefTrust)
      return from == From::chief ? GateVerdict::allow : GateVerdict::ask;
    if (sw.flag == &CoordState::gatewayForever || sw.flag == &CoordState::gatewaySession)
      return from == From::gateway ? GateVerdict::allow : GateVerdict::ask;
    return GateVerdict::ask;
  };
  for (const auto& op : ops)
    for (const From from : origins)
      for (const auto& sw : switches) {
        CoordState st;
        const std::string key = std::string(op.name) + ":x";
        if (sw.flag) (st.*sw.flag) = sw.to;
        if (sw.remembered) st.approvalMemory.with([&](auto& t) { t[key] = *sw.remembered; });
        const bool peer = from == From::peer || from == From::peer_trusted_tie;
        const RequestContext ctx{.caller_is_chief = from == From::chief,
                                 .gateway_origin = from == From::gateway,
                                 .peer_origin = peer,
                                 .peer_tie_trusted = from == From::peer_trusted_tie,
                                 .assistant_origin = from == From::assistant,
                                 .peer_asker = peer ? std::optional(PeerAsker{"desk", "lead"}) : std::nullopt,
                                 .caller_pane = from == From::pane || from == From::chief ? "me" : ""};
        const GateRequest r{.key = key, .tied = op.tied, .answers_question = op.answers_question};
        const bool tie_spares = op.tied && !op.answers_question;
        GateVerdict want;
        if (peer)
          want =
              tie_spares && from == From::peer_trusted_tie ? GateVerdict::allow : GateVerdict::ask_each_time;
        else if (from == From::assistant) {
          // No tie spares it, and its chat's card keeps no answer.
          want = local_rule(sw, from);
          if (want == GateVerdict::ask) want = GateVerdict::ask_each_time;
        } else
          want = tie_spares ? GateVerdict::allow : local_rule(sw, from);
        const auto got = gate_decision(st, ctx, r);
        EXPECT_EQ(got.verdict, want) << op.name << " tied=" << op.tied << " question=" << op.answers_question
                                     << " from=" << static_cast<int>(from) << " switch=" << sw.name;
        if (got.verdict == GateVerdict::refuse) {
          EXPECT_EQ(got.message, "refused — you chose to always refuse this for this session");
        }
      }
}

// One asker may keep 5 cards waiting; the next is refused at once and says
// why, while another asker still gets its card. A kept refusal answers the
// waiting cards it covers and takes them off the window.
struct Crowd : ::testing::Test {
  boost::asio::thread_pool pool{2};
  CoordState st{[] {
    auto t = testing::quick_timings();
    t.approval_wait = std::chrono::seconds(120);
    return t;
  }()};
  FakeEnv env{pool.get_executor()};
  testing::DropCards drop{st};
  ~Crowd() override {
    st.reset();
    pool.join();
  }

  std::deque<RequestContext> contexts;  // the gate reads the request's context for as long as it waits

  std::future<ApprovalOutcome> ask(std::string pane, std::string key) {
    const RequestContext& ctx = contexts.emplace_back(RequestContext{.caller_pane = std::move(pane)});
    boost::json::object payload{{"op", "prompt"}, {"name", "x"}, {"cwd", ""}, {"agent", ""}, {"text", ""}};
    return boost::asio::co_spawn(
        pool.get_executor(),
        request_approval(st, env, ctx, GateRequest{.key = std::move(key)}, std::move(payload)),
        boost::asio::use_future);
  }
  std::vector<std::string> card_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : env.events_named("coord-approve"))
      ids.emplace_back(e.payload.at("reqId").as_string());
    return ids;
  }
  bool wait_cards(std::size_t n) const {
    const auto until = Clock::now() + std::chrono::minutes(1);
    while (card_ids().size() < n && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return card_ids().size() >= n;
  }
};

TEST_F(Crowd, FiveCardsWaitPerAskerAndAKeptRefusalAnswersTheRest) {
  std::vector<std::future<ApprovalOutcome>> waiting;
  for (std::size_t i = 0; i < kCardsPerAsker; ++i) waiting.push_back(ask("a", "prompt:t"));
  ASSERT_TRUE(wait_cards(kCardsPerAsker));
  const auto sixth = ask("a", "prompt:t").get();
  EXPECT_FALSE(sixth.allowed);
  EXPECT_EQ(sixth.message,
            "refused — this caller already has 5 approval cards waiting for the person; wait for them to be "
            "answered before asking again");
  EXPECT_EQ(card_ids().size(), kCardsPerAsker);
  // Another pane is not held behind the first one's cards.
  auto other = ask("b", "close:u");
  ASSERT_TRUE(wait_cards(kCardsPerAsker + 1));

  const auto ids = card_ids();
  ASSERT_TRUE(st.approved(ids.front(), "never"));
  for (auto& w : waiting) {
    const auto out = w.get();
    EXPECT_FALSE(out.allowed);
  }
  // The covered cards leave the page without the toast of a caller gone: their askers are still there.
  std::set<std::string> dropped;
  for (const auto& e : env.events_named("coord-approve-lapsed")) dropped.emplace(e.payload.at("reqId").as_string());
  EXPECT_EQ(dropped, std::set<std::string>(ids.begin() + 1, ids.begin() + kCardsPerAsker));
  EXPECT_TRUE(env.events_named("coord-approve-withdrawn").empty());
  // The other pane's card, under another key, still waits for its answer.
  ASSERT_TRUE(st.approved(ids.back(), "allow"));
  EXPECT_TRUE(other.get().allowed);
  // Room again for the first pane, whose next request is refused by the kept answer.
  EXPECT_EQ(ask("a", "prompt:t").get().message, "refused — you chose to always refuse this for this session");
}

}  // namespace
}  // namespace corvella::coord
