// The ops that act for the person, end to end through the entry and the
// dispatcher against a fake window: spawn, close, broadcast, the chief's
// ops, link, update, and send and fetch against a fake transfer engine.

#include "common/json.hpp"
#include "common/sorted_json.hpp"
#include "coord/dispatch.hpp"
#include "coord/matching.hpp"
#include "coord/ops.hpp"
#include "coord/spawn_checks.hpp"
#include "fake_env.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>

#include <future>

namespace corvella::coord {
namespace {

using testing::FakeEnv;
using testing::report;
namespace bj = boost::json;

// Starts from the shared quick timings and overrides three waits. The approval wait is long
// because several tests answer cards by hand, and a card that timed out would look like a refusal.
// The other two are short because tests sit through them.
CoordTimings acting_timings() {
  CoordTimings t = testing::quick_timings();
  t.approval_wait = std::chrono::minutes(1);  // every card here is answered or the test fails
  // A test whose fake window never answers a spawn waits this out in full before it gets its
  // error, so the value adds directly to the run time.
  t.spawn_wait = std::chrono::milliseconds(300);
  // Long enough to be a real delay after the reply, short enough for a test that polls for the
  // coord-update event. UpdateNotice uses an hour instead to show the delay is kept.
  t.update_notice = std::chrono::milliseconds(1);
  return t;
}

// The fixture plays both the window and the person. Every event the ops emit passes through
// env.on_emit, which answers approval cards from `decision`, spawns from `spawn_as`, and other
// round trips from the `window` table. Tests change those fields between calls to steer the next
// answer. The pool is declared first because env takes its executor.
struct Acting : ::testing::Test {
  boost::asio::thread_pool pool{4};
  CoordState st{acting_timings()};
  FakeEnv env{pool.get_executor()};
  // The person's answer to each card. Tests reset it either to answer cards themselves or to show
  // that none is asked, since an unanswered card would hold the request for the whole approval
  // wait.
  std::optional<std::string> decision = "allow";
  // How the window answers a round trip, by event name.
  std::map<std::string, std::function<std::optional<bj::value>(const bj::object&)>> window;
  // The session id the window gives a spawned pane; none leaves it unanswered.
  std::optional<std::string> spawn_as = "new1";
  // When false, the window still gives the session id but no report for the pane follows, so its
  // id is known while its name and state are not.
  bool spawned_ready = true;

  Acting() {
    st.enabled = true;
    // add() reaches through env.live with an arrow, so it has to hold a set, even an empty one,
    // before the first pane is added.
    env.live = std::set<std::string>{};
    // One hook serves all events, so each is offered to the card, spawn and table branches in
    // turn. A test that assigns its own on_emit replaces all three, and `decision`, `spawn_as` and
    // `window` then have no effect.
    env.on_emit = [this](const testing::Event& e) {
      const auto& p = e.payload.as_object();
      testing::answer_card(st, e, decision);
      // The id is handed over before the pane reports itself, so the spawn request is matched
      // first and the report then makes the pane known under the name helper-new.
      if (e.name == "coord-spawn" && spawn_as) {
        st.spawned(testing::req_id_of(e), *spawn_as);
        if (spawned_ready) add(report(*spawn_as, "helper-new"));
      }
      // An event without an entry, or whose entry returns no value, gets no reply, which is how a
      // test makes the window seem silent.
      if (auto it = window.find(e.name); it != window.end())
        if (auto answer = it->second(p)) st.window_reply(testing::req_id_of(e), *answer);
    };
  }
  // Members are destroyed in reverse order, so env and the coordination state go before the pool.
  // Joining here lets running coroutines finish while the objects they refer to still exist.
  ~Acting() override { pool.join(); }

  // Registers a pane and marks it live. Calling it again with the same id replaces the earlier
  // report, which is how tests turn a ready pane into a waiting or working one.
  void add(PaneReport r) {
    env.live->insert(r.sessionId);
    st.update_pane(r, [] { return StoreView{}; });
  }
  void make_chief(const std::string& id) {
    st.chief.with([&](std::string& c) { c = id; });
  }
  // Runs one request through the full entry on the pool and blocks until its reply is there.
  // Events the op emits before replying can therefore be checked right after the call; what it
  // sends later has to be polled for.
  bj::value call(bj::object request, std::optional<std::uint64_t> budget = std::nullopt) {
    return testing::run_on(pool.get_executor(), handle_coord_request(st, env, std::move(request), budget));
  }
  // Keys are sorted, so the expected strings do not depend on the order in which an op fills its
  // reply.
  std::string wire(bj::object request) { return json::to_sorted_string(call(std::move(request))); }
  // The lookup throws when the reply has no error, so a request that wrongly succeeds fails the
  // test here instead of comparing an empty text.
  std::string error_of(bj::object request) {
    const auto r = call(std::move(request));
    return std::string(r.at("error").as_string());
  }
  // Cards are numbered from 0 over the whole test, not per call, so card(1) is the second one
  // shown since the fixture was built. Asking for one that was not shown throws.
  bj::object card(std::size_t i = 0) { return env.events_named("coord-approve").at(i).payload.as_object(); }
  std::size_t count(std::string_view event) { return env.events_named(event).size(); }
};

// ---- spawn ----

TEST_F(Acting, SpawnOpensAHelperTiedToTheCaller) {
  add(report("L", "lead"));
  // The request asks for the name t1, yet the reply says helper-new: it carries the name the pane
  // reported, not the one requested.
  EXPECT_EQ(
      wire({{"op", "spawn"}, {"from", "L"}, {"agent", "codex"}, {"task", "write\ntests"}, {"name", "t1"}}),
      R"({"name":"helper-new","ok":true,"ready":true,"sessionId":"new1"})");
  // The task keeps its line break on the way to the window, while the card and the activity entry
  // show it on one line. The card took number 0, so the spawn request is sp1 and not sp0.
  EXPECT_EQ(json::to_sorted_string(env.events_named("coord-spawn").at(0).payload),
            R"({"admin":false,"agent":"codex","branch":"","cwd":"","from":"L","name":"t1","remote":"",)"
            R"("reqId":"sp1","task":"write\ntests"})");
  // Without cwd and remote, the card and its key carry the lead's folder.
  EXPECT_EQ(
      json::to_sorted_string(card()),
      R"({"admin":false,"agent":"codex","askerId":"L","askerName":"lead","cwd":"/work","name":"","op":"spawn",)"
      R"("reqId":"ap0","text":"write tests"})");
  // The tie is recorded from caller to new pane, and it is what later lets the lead reach its
  // helper without a card.
  EXPECT_TRUE(st.leads("L", "new1"));
  const auto activity = env.events_named("coord-activity").at(0).payload;
  // The activity entry names the agent that was started, not the requested pane name.
  EXPECT_EQ(activity.at("target"), "codex");
  EXPECT_EQ(activity.at("text"), "write tests");
}

// The folders cover a lone lead byte, an overlong form, an encoded surrogate, a sequence cut
// short, and bytes that never occur in UTF-8. JSON text cannot carry these unchanged, so the exact
// bytes travel in a second key beside cwd.
TEST_F(Acting, ASpawnFolderWhoseNameIsNotUtf8ReachesTheWindowByItsBytes) {
  add(report("L", "lead"));
  // Each class of bytes that is not UTF-8, and a plain name that needs no twin.
  for (const std::string folder :
       {std::string("/w/caf\xe9"), std::string("/w/\xc0\xafx"), std::string("/w/\xed\xa0\x80"),
        std::string("/w/\xe2\x82"), std::string("/w/\xfe\xff"), std::string("/w/plain")}) {
    bj::object req{{"op", "spawn"}, {"from", "L"}, {"noWait", true}};
    // put_text fills cwd and, where the bytes need it, the cwdBytes twin, so the request is built
    // in the same form that text_bytes reads back from the event.
    json::put_text(req, "cwd", folder);
    ASSERT_TRUE(call(std::move(req)).at("ok").as_bool()) << folder;
    // The events of earlier rounds stay in the list, so the last one belongs to the folder just
    // sent.
    const bj::object event = env.events_named("coord-spawn").back().payload.as_object();
    EXPECT_EQ(json::text_bytes(event, "cwd"), folder);
    // The twin appears only when it is needed: five folders carry it, and the plain one must not.
    EXPECT_EQ(event.contains("cwdBytes"), folder != "/w/plain") << folder;
  }
  // A twin that cannot be decoded refuses the request even though cwd itself is readable, rather
  // than falling back to the text.
  bj::object bad{{"op", "spawn"}, {"from", "L"}, {"cwd", "/w"}, {"cwdBytes", "%%"}};
  EXPECT_EQ(error_of(std::move(bad)), "cwdBytes is not base64");
}

TEST_F(Acting, SpawnWithNoWaitAnswersBeforeThePaneIsKnown) {
  add(report("L", "lead"));
  spawned_ready = false;
  // With noWait the reply says ready although no pane has reported, and its name is empty for the
  // same reason. Callers cannot read this flag as proof that the pane is up.
  EXPECT_EQ(wire({{"op", "spawn"}, {"from", "L"}, {"noWait", true}}),
            R"({"name":"","ok":true,"ready":true,"sessionId":"new1"})");
  // Waiting for it instead: never reported, so not ready, yet no failure.
  EXPECT_EQ(wire({{"op", "spawn"}, {"from", "L"}}),
            R"({"name":"","ok":true,"ready":false,"sessionId":"new1"})");
}

TEST_F(Acting, ASpawnTheWindowAnswersLateStillTiesItsPane) {
  add(report("L", "lead"));
  spawn_as.reset();
  // The window stays silent, so the call ends with the spawn wait. The event was still emitted,
  // and its request id is what a late answer will carry.
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "L"}}), "spawn timed out or was declined");
  const std::string req_id(env.events_named("coord-spawn").at(0).payload.at("reqId").as_string());
  EXPECT_FALSE(st.spawned(req_id, "late"));  // nobody waits any more: no reply changes
  // The request id must stay matched to its lead after the waiter has gone, or a pane that opens
  // slowly would belong to nobody.
  EXPECT_TRUE(st.leads("L", "late"));
  // The late id ties the pane but is not left in spawnedPanes, where no waiter would pick it up.
  EXPECT_FALSE(st.spawnedPanes.copy().contains("late"));
}

TEST_F(Acting, ElevatedPanesAreCheckedBeforeTheCard) {
  add(report("L", "lead"));
  PaneReport s = report("S", "on-server");
  s.kind = "ssh";
  s.serverId = "srv";
  add(s);
  // One text serves two ways of ending up on a server: naming a remote, and inheriting the server
  // of an ssh pane that asks without naming one.
  const std::string on_server =
      "--admin opens an elevated pane on this machine; a helper on a server cannot be one — run that command "
      "under "
      "sudo instead, or add `--remote local`";
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "L"}, {"admin", true}, {"remote", "prod"}}), on_server);
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "S"}, {"admin", true}}), on_server);
  // Unreadable settings refuse the elevated pane instead of assuming a default. The transfer size
  // limit does the opposite and falls back.
  env.store = std::unexpected(std::string("servers.toml: bad"));
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "L"}, {"admin", true}}),
            "could not read Corvella's settings to check that administrator panes are allowed (servers.toml: "
            "bad) — "
            "try again");
  // The remote is written LOCAL and still gets past the server check to reach the setting, so that
  // word is matched without regard to case.
  env.store = StoreView{.allowAdminPanes = false};
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "L"}, {"admin", true}, {"remote", "LOCAL"}}),
            "administrator panes are switched off in Corvella → Settings");
  // Four refusals and no card: the person is not asked about something that could not be opened
  // anyway.
  EXPECT_EQ(count("coord-approve"), 0u);
  env.store = StoreView{};
  EXPECT_EQ(call({{"op", "spawn"}, {"from", "L"}, {"admin", true}, {"remote", "LOCAL"}, {"agent", "gemini"}})
                .at("ok"),
            true);
  // The card has to show that the pane is elevated, since that is what the person is agreeing to,
  // and the event must carry the same flag.
  EXPECT_EQ(card().at("admin"), true);
  EXPECT_EQ(env.events_named("coord-spawn").at(0).payload.at("admin"), true);
}

TEST_F(Acting, SpawnRefusesWhatTheWindowWouldTypeWrongly) {
  add(report("L", "lead"));
  // Agents must match the listed names exactly, so even Claude with a capital is refused. Branch
  // and task are checked for text that a shell or the agent would take as something other than a
  // plain argument.
  const std::vector<std::pair<bj::object, std::string>> cases = {
      {{{"agent", "bash -c id"}}, "unknown agent 'bash -c id' — use claude, codex, gemini or opencode"},
      {{{"agent", "Claude"}}, "unknown agent 'Claude' — use claude, codex, gemini or opencode"},
      {{{"branch", "feat;rm -rf ~"}},
       "'feat;rm -rf ~' is not a valid git branch name — pick another (see git check-ref-format)"},
      {{{"branch", "-b"}}, "'-b' is not a valid git branch name — pick another (see git check-ref-format)"},
      {{{"task", "--dangerously-skip-permissions"}},
       "a task must not begin with \"-\" — the agent would read it as an option; begin it with a word"},
  };
  for (const auto& [keys, error] : cases) {
    bj::object req{{"op", "spawn"}, {"from", "L"}};
    // Each case lays its own keys over the same base request, so only the key under test can cause
    // the refusal.
    for (const auto& kv : keys) req[kv.key()] = kv.value();
    EXPECT_EQ(error_of(req), error) << json::to_sorted_string(req);
  }
  // A count after the loop covers all the cases at once: none reached the person or the window.
  EXPECT_EQ(count("coord-approve"), 0u);
  EXPECT_EQ(count("coord-spawn"), 0u);
}

TEST(GitBranchNames, AsGitTakesThem) {
  // A dash is refused only at the start of the whole name, so v1/-odd passes while -x does not.
  // Letters outside ASCII are allowed.
  for (std::string_view ok : {"main", "feat/x-1", "a.b", "fix_2", "v1/-odd", "유니코드"})
    EXPECT_TRUE(is_git_branch_name(ok)) << ok;
  // The dot and .lock rules apply to each part between slashes, which is why a/.b and a/b.lock/c
  // fail although the whole name neither starts with a dot nor ends in .lock.
  for (std::string_view bad :
       {"",           "@",   "-x",  "/a", "a/",  "a//b", "a..b", "a.", ".a",   "a/.b",  "x.lock",
        "a/b.lock/c", "a b", "a~1", "a^", "a:b", "a?",   "a*",   "a[", "a\\b", "a@{1}", "tab\there"})
    EXPECT_FALSE(is_git_branch_name(bad)) << bad;
}

TEST_F(Acting, SpawnUnderIsTheChiefs) {
  add(report("C", "chief"));
  add(report("L", "lead"));
  // The lead names itself here and is still refused: the right to use under depends on who asks,
  // not on which pane is named.
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "L"}, {"under", "lead"}}),
            "'spawn --under' is for the chief (총괄) only — the 지휘석 pane in Corvella");
  make_chief("C");
  // The linked PC's pane is written straight into the table because it does not come from a local
  // window report. Its name is pc:far, yet the request finds it as far.
  st.panes.with([](auto& t) {
    t["peer:k:x"] = CoordPane{.sessionId = "peer:k:x", .name = "pc:far", .kind = "peer", .allowed = true};
  });
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "C"}, {"under", "far"}}),
            "that lead is on another PC — its own Corvella opens its helpers");
  EXPECT_EQ(count("coord-approve"), 0u);
  EXPECT_EQ(call({{"op", "spawn"}, {"from", "C"}, {"under", "lead"}}).at("ok"), true);
  // The window is told the helper comes from L, not from the chief who asked, and the tie follows
  // the same id.
  EXPECT_EQ(env.events_named("coord-spawn").at(0).payload.at("from"), "L");
  EXPECT_TRUE(st.leads("L", "new1"));
  // The separate event tells the window which new pane the chief assigned; a lead's own spawn has
  // no need of it.
  EXPECT_EQ(env.events_named("chief-assigned").at(0).payload.at("sessionId"), "new1");
}

TEST_F(Acting, SpawnOnALinkedPcGoesThereIgnoringUnder) {
  add(report("L", "lead"));
  // The caller is not the chief and no pane is called nobody, so under would fail if it were
  // looked at. With pc given it is left out, and the spawn goes through.
  const auto reply = call({{"op", "spawn"}, {"from", "L"}, {"pc", "Studio"}, {"under", "nobody"}, {"task", "go"}});
  EXPECT_EQ(reply.at("cwd"), "/far");
  ASSERT_EQ(env.more_asks.size(), 1u);
  // The request is handed on with the PC's name and the asking pane's id, and no local coord-spawn
  // follows.
  EXPECT_EQ(env.more_asks[0], (std::pair<std::string, std::string>{"Studio", "L"}));
  EXPECT_EQ(count("coord-spawn"), 0u);
  // An error from the other PC comes back word for word, with its bar-separated parts intact.
  env.more_answer = bj::object{{"ok", false}, {"error", "peer.err.moreFull|Studio|4"}};
  EXPECT_EQ(error_of({{"op", "spawn"}, {"from", "L"}, {"pc", "Studio"}}), "peer.err.moreFull|Studio|4");
}

// ---- close and broadcast ----

TEST_F(Acting, CloseAsksThenTellsTheWindow) {
  add(report("me", "me"));
  add(report("t1", "worker"));
  // The first call shows a card and gets the plain refusal. The answer is remembered, so the
  // second is turned down without a card, which is why the later close of other is card 1 and not
  // card 2.
  decision = "never";
  EXPECT_EQ(error_of({{"op", "close"}, {"from", "me"}, {"target", "worker"}}), "refused");
  EXPECT_EQ(error_of({{"op", "close"}, {"from", "me"}, {"target", "worker"}}),
            "refused — you chose to always refuse this for this session");
  EXPECT_EQ(count("coord-close"), 0u);
  // Part of a name does not reach a pane: work is not taken as worker.
  EXPECT_EQ(error_of({{"op", "close"}, {"from", "me"}, {"target", "work"}}),
            "no such pane, or it is not yours to address");
  // A fresh target is needed because worker stays refused for the session; the remembered answer
  // does not cover other.
  add(report("t2", "other"));
  decision = "allow";
  EXPECT_EQ(wire({{"op", "close"}, {"from", "me"}, {"target", "other"}}),
            R"({"closed":true,"name":"other","ok":true})");
  EXPECT_EQ(
      json::to_sorted_string(card(1)),
      R"({"agent":"","askerId":"me","askerName":"me","cwd":"/work","name":"other","op":"close","reqId":"ap1",)"
      R"("text":""})");
  EXPECT_EQ(env.events_named("coord-close").at(0).payload, (bj::object{{"sessionId", "t2"}}));
  EXPECT_TRUE(st.find_pane("t2"));  // the window's report removes it, not the op
}

TEST_F(Acting, ACardNamesThePaneTheRoadVerifiedNeverWhatTheRequestSays) {
  // The middle dot is outside ASCII and must reach the card unchanged in askerName.
  add(report("me", "work \u00b7 2"));
  add(report("t1", "worker"));
  // What the caller writes into its request names nobody.
  EXPECT_EQ(wire({{"op", "close"},
                  {"from", "me"},
                  {"target", "worker"},
                  {"askerId", "t1"},
                  {"askerName", "boss"},
                  {"fromName", "boss"}}),
            R"({"closed":true,"name":"worker","ok":true})");
  // The request claimed askerId t1 and the name boss. The card shows the id in from and the name
  // registered for it, so a caller cannot appear as somebody else.
  EXPECT_EQ(card(0).at("askerId"), "me");
  EXPECT_EQ(card(0).at("askerName"), "work \u00b7 2");
  // The gateway is no pane: its card names it by `caller`, not by an asker.
  const auto gateway = testing::run_on(pool.get_executor(),
                                       handle_coord_request(st, env,
                                                            bj::object{{"op", "prompt"},
                                                                       {"from", std::string(kGatewayCaller)},
                                                                       {"target", "worker"},
                                                                       {"text", "go"},
                                                                       {"askerId", "me"}},
                                                            std::nullopt, true));
  EXPECT_EQ(gateway.at("ok"), true);
  EXPECT_EQ(card(1).at("caller"), "gateway");
  // The request carried an askerId of its own, so this shows that the key was dropped and not
  // merely never set.
  EXPECT_FALSE(card(1).contains("askerId"));
  EXPECT_FALSE(card(1).contains("askerName"));
}

TEST_F(Acting, BroadcastTypesIntoReadyMatchingPanes) {
  add(report("me", "web-me"));
  add(report("a", "web-a"));
  add(report("b", "Web-b"));
  // This pane matches but is not ready, so it is reported as skipped. The pane db matches nothing
  // and is not reported at all.
  add(report("c", "web-c", "waiting"));
  add(report("d", "db"));
  EXPECT_EQ(wire({{"op", "broadcast"}, {"from", "me"}, {"text", "pull\nnow"}, {"to", "web"}}),
            R"({"failed":[],"ok":true,"sent":["web-a"],"skipped":["web-c"]})");
  // The text keeps its line break and gets a carriage return at the end to submit it, while the
  // card and the remembered prompt hold the one-line form.
  EXPECT_EQ(env.typed.at("a"), "pull\nnow\r");
  // The sender's own name, web-me, matches the pattern too, but a pane does not broadcast to
  // itself.
  EXPECT_FALSE(env.typed.contains("me"));
  EXPECT_FALSE(env.typed.contains("b"));  // no case folding
  EXPECT_EQ(card().at("name"), "web-a");
  EXPECT_EQ(card().at("text"), "pull now");
  EXPECT_EQ(st.lastPrompts.copy().at(pair_key("me", "a")), "pull now");
  EXPECT_EQ(env.events_named("coord-activity").back().payload.at("target"), "web-a");

  // An empty pattern matches every other pane. The result is ordered by name without regard to
  // case: a plain byte order would put Web-b first. The waiting web-c is left out of sent again.
  EXPECT_EQ(call({{"op", "broadcast"}, {"from", "me"}, {"text", "x"}, {"to", ""}}).at("sent"),
            (bj::array{"db", "web-a", "Web-b"}));
}

TEST_F(Acting, BroadcastRefusals) {
  add(report("me", "me"));
  add(report("a", "api", "waiting"));
  add(report("b", "batch", "idle", false));
  // The pattern is a regular expression, so an unclosed bracket is an error. The pattern a is
  // found in both api and batch, neither of them ready, which gives the count of 2. The pattern me
  // finds only the sender, which counts as no match.
  const std::vector<std::pair<bj::object, std::string>> cases = {
      {{{"text", " \t\n"}}, "broadcast needs text"},
      {{{"text", "x"}, {"to", "("}}, "bad --to: missing ): ("},
      {{{"text", "x"}, {"to", "zzz"}}, "nothing to broadcast to — no pane matched"},
      {{{"text", "x"}, {"to", "a"}}, "nothing to broadcast to — none of 2 matching panes is ready"},
      {{{"text", "x"}, {"to", "me"}}, "nothing to broadcast to — no pane matched"},
  };
  for (const auto& [keys, error] : cases) {
    bj::object req{{"op", "broadcast"}, {"from", "me"}};
    for (const auto& kv : keys) req[kv.key()] = kv.value();
    EXPECT_EQ(error_of(req), error) << json::to_sorted_string(req);
  }
  EXPECT_EQ(count("coord-approve"), 0u);
}

TEST_F(Acting, BroadcastLooksAgainAfterTheCard) {
  add(report("me", "me"));
  add(report("a", "a"));
  add(report("b", "b"));
  decision.reset();
  // Takes over from the fixture's hook so that the pane changes state before the approval is
  // given. It was ready when the card was made and is waiting by the time typing would begin.
  env.on_emit = [this](const testing::Event& e) {
    if (e.name == "coord-approve") {
      add(report("a", "a", "waiting"));
      st.approved(testing::req_id_of(e), "allow");
    }
  };
  // Readiness is read again after the approval, so a moves from the approved list to skipped while
  // b is still typed into.
  EXPECT_EQ(wire({{"op", "broadcast"}, {"from", "me"}, {"text", "go"}}),
            R"({"failed":[],"ok":true,"sent":["b"],"skipped":["a"]})");
  // Pane a is still waiting from the first round. Now b stops being ready as well, which leaves
  // nobody and gives a different error from the one used when no pane was ready to begin with.
  env.on_emit = [this](const testing::Event& e) {
    if (e.name == "coord-approve") {
      add(report("b", "b", "waiting"));
      st.approved(testing::req_id_of(e), "allow");
    }
  };
  EXPECT_EQ(error_of({{"op", "broadcast"}, {"from", "me"}, {"text", "go"}}),
            "nothing to broadcast to — every pane stopped being ready while the approval was open");
}

TEST_F(Acting, BroadcastToOnesOwnHelpersAsksNobodyAndGoesOnPastAFailure) {
  add(report("L", "lead"));
  for (const char* id : {"h1", "h2", "h3"}) {
    PaneReport h = report(id, std::string("help-") + id);
    h.lead = "L";
    add(h);
  }
  // Typing into h2 fails. It sits between two working panes, so h3 in the sent list shows that the
  // loop carries on past a failure.
  env.closed_inputs.insert("h2");
  decision.reset();
  EXPECT_EQ(wire({{"op", "broadcast"}, {"from", "L"}, {"text", "go"}}),
            R"({"failed":["help-h2"],"ok":true,"sent":["help-h1","help-h3"],"skipped":[]})");
  // All three targets are led by the caller, and broadcasting to one's own helpers needs no
  // approval.
  EXPECT_EQ(count("coord-approve"), 0u);
}

// ---- the chief's ops and link ----

TEST_F(Acting, OnlyTheChiefReachesTheWindowsChiefOps) {
  add(report("me", "me"));
  add(report("x", "x"));
  for (const std::string op : {"projects", "open-project", "app", "link"}) {
    // The request holds the arguments of all four ops at once, so the refusal can only be about
    // the caller and not about an argument that was left out.
    EXPECT_EQ(error_of({{"op", op}, {"from", "me"}, {"name", "p"}, {"lead", "me"}, {"target", "x"}}),
              "'" + op + "' is for the chief (총괄) only — the 지휘석 pane in Corvella");
  }
  // Neither a card nor a window request may appear; the activity log is the only thing a refused
  // op writes to.
  for (const auto& e : env.events()) EXPECT_EQ(e.name, "coord-activity");
}

TEST_F(Acting, ProjectsAndOpenProjectComeFromTheWindow) {
  add(report("C", "chief"));
  make_chief("C");
  // The window's reply has no ok of its own, and the op then answers false rather than assuming
  // success.
  window["coord-projects"] = [](const bj::object&) {
    return bj::value(bj::object{{"projects", bj::array{}}});
  };
  EXPECT_EQ(wire({{"op", "projects"}, {"from", "C"}}), R"({"ok":false,"projects":[]})");
  // A reply that is not an object is dropped, leaving only ok set to false.
  window["coord-projects"] = [](const bj::object&) { return bj::value("odd"); };
  EXPECT_EQ(wire({{"op", "projects"}, {"from", "C"}}), R"({"ok":false})");
  // With no entry the round trip runs into its time limit, and the caller gets an error it can act
  // on.
  window.erase("coord-projects");
  EXPECT_EQ(error_of({{"op", "projects"}, {"from", "C"}}),
            "the Corvella window did not answer — try again in a moment");
  EXPECT_EQ(count("coord-approve"), 0u);

  EXPECT_EQ(error_of({{"op", "open-project"}, {"from", "C"}, {"name", "  "}}),
            "open-project needs a project name (see `corvella projects`)");
  EXPECT_EQ(count("coord-approve"), 0u);
  window["coord-open-project"] = [](const bj::object& p) {
    return bj::value(
        bj::object{{"ok", true}, {"message", "opened " + std::string(p.at("name").as_string())}});
  };
  // Spaces decide whether the name counts as blank, but a name that is not blank is passed on
  // untrimmed, hence the doubled space in the message.
  EXPECT_EQ(wire({{"op", "open-project"}, {"from", "C"}, {"name", " web "}}),
            R"({"message":"opened  web ","ok":true})");
  // The card is ap3 because the three projects requests took numbers 0 to 2, and the blank name
  // was refused before taking one.
  EXPECT_EQ(
      json::to_sorted_string(card()),
      R"({"agent":"","askerId":"C","askerName":"chief","chief":true,"cwd":"","name":" web ","op":"openProject",)"
      R"("reqId":"ap3","text":""})");
}

TEST_F(Acting, AppListsDescribesPlansAndRuns) {
  add(report("C", "chief"));
  make_chief("C");
  std::vector<std::string> phases;
  // The hook reads this by reference, so assigning a new plan below changes what the next plan
  // phase answers.
  bj::object plan{{"ok", true}, {"risky", true}};
  window["coord-app"] = [&](const bj::object& p) -> std::optional<bj::value> {
    const std::string phase(p.at("phase").as_string());
    phases.push_back(phase + ":" + std::string(p.at("tool").as_string()));
    if (phase == "plan") return bj::value(plan);
    return bj::value(bj::object{{"ok", true}, {"text", phase}});
  };
  // Without a tool, describe gives the list; with one it describes that tool. Both only read, so
  // neither asks the person.
  EXPECT_EQ(wire({{"op", "app"}, {"from", "C"}, {"describe", true}}), R"({"ok":true,"text":"list"})");
  EXPECT_EQ(wire({{"op", "app"}, {"from", "C"}, {"tool", "t"}, {"describe", true}}),
            R"({"ok":true,"text":"describe"})");
  EXPECT_EQ(count("coord-approve"), 0u);
  // describe as a text plans and runs; risky without a summary names the tool.
  EXPECT_EQ(wire({{"op", "app"}, {"from", "C"}, {"tool", "t"}, {"describe", "true"}, {"args", {{"a", 1}}}}),
            R"({"ok":true,"text":"run"})");
  EXPECT_EQ(card().at("name"), "t");
  EXPECT_EQ(card().at("text"), R"({"a":1})");
  // Only the third call planned and then ran. The card came between the two phases, because it is
  // the plan that says whether the tool is risky.
  EXPECT_EQ(phases, (std::vector<std::string>{"list:", "describe:t", "plan:t", "run:t"}));
  // A failed plan is returned as it stands and the run phase is not started, so the last phase
  // stays plan:u.
  plan = bj::object{{"ok", false}, {"error", "no such tool"}};
  EXPECT_EQ(wire({{"op", "app"}, {"from", "C"}, {"tool", "u"}}), R"({"error":"no such tool","ok":false})");
  EXPECT_EQ(phases.back(), "plan:u");
  // Only a true boolean makes a plan risky. The text yes does not, so the tool runs and the card
  // count stays at 1.
  plan = bj::object{{"ok", true}, {"risky", "yes"}};
  EXPECT_EQ(wire({{"op", "app"}, {"from", "C"}, {"tool", "v"}}), R"({"ok":true,"text":"run"})");
  EXPECT_EQ(count("coord-approve"), 1u);
}

TEST_F(Acting, LinkChecksInOrderThenAsksTheWindow) {
  add(report("C", "chief"));
  add(report("abcdef123", "api"));
  add(report("w", "web"));
  make_chief("C");
  st.panes.with([](auto& t) {
    t["peer:k:x"] = CoordPane{.sessionId = "peer:k:x", .name = "pc:far", .kind = "peer", .allowed = true};
  });
  // The order of the checks shows in the cases. With both names unknown the lead is reported.
  // abcdef is the start of the id of api, so both words mean one pane. far with far is refused as
  // its own helper before the rule about other PCs is reached.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"nope", "alsonope"}, "lead: no such pane, or it is not yours to address"},
      {{"web", "nope"}, "helper: no such pane, or it is not yours to address"},
      {{"api", "abcdef"}, "a pane cannot be its own helper"},
      {{"far", "far"}, "a pane cannot be its own helper"},
      {{"far", "web"},
       "a pane on another PC is tied from that PC — use `corvella spawn --pc` for a helper there"},
      {{"chief", "web"}, "the chief stays above the tabs — tie two other panes"},
  };
  for (const auto& [panes, error] : cases)
    EXPECT_EQ(error_of({{"op", "link"}, {"from", "C"}, {"lead", panes.first}, {"target", panes.second}}),
              error);
  EXPECT_EQ(count("coord-approve"), 0u);
  // The window gets session ids, while the card and the reply use names.
  window["coord-link"] = [](const bj::object& p) {
    EXPECT_EQ(p.at("lead"), "abcdef123");
    EXPECT_EQ(p.at("helper"), "w");
    return bj::value(
        bj::object{{"ok", false}, {"error", "one of those panes is not an open tab"}, {"lead", "?"}});
  };
  // The window's reply says the lead is a question mark, but the op writes the names it resolved
  // itself over that. The window's ok and error are kept.
  EXPECT_EQ(wire({{"op", "link"}, {"from", "C"}, {"lead", "api"}, {"target", "web"}}),
            R"({"error":"one of those panes is not an open tab","helper":"web","lead":"api","ok":false})");
  EXPECT_EQ(
      json::to_sorted_string(card()),
      R"({"agent":"","askerId":"C","askerName":"chief","chief":true,"cwd":"","lead":"api","name":"web","op":"link",)"
      R"("reqId":"ap0","text":""})");
}

// ---- update ----

struct Update : Acting {
  // Runs after the base constructor, so the live set exists by the time this pane is added.
  Update() { add(report("me", "me")); }
  // Sends the request as the pane me; the extra keys are laid over the base request, so a case may
  // replace from as well.
  bj::object update(bj::object extra = {}) {
    bj::object req{{"op", "update"}, {"from", "me"}};
    for (const auto& kv : extra) req[kv.key()] = kv.value();
    return call(std::move(req)).as_object();
  }
  // The fake updater's answer has three forms: an error when the check failed, an empty optional
  // when nothing newer exists, and an offer as here. The default notes span two lines to show that
  // the card joins them.
  void offer(std::string version = "2.41.0", std::string notes = "fixes\nmore") {
    env.fake_updater.answer = std::optional<UpdateOffer>(UpdateOffer{std::move(version), std::move(notes)});
  }
};

TEST_F(Update, ChecksAnswerTheState) {
  env.fake_updater.answer = std::unexpected(std::string("the updater is not part of this build of Corvella"));
  EXPECT_EQ(
      json::to_sorted_string(update({{"check", true}})),
      R"({"current":"2.40.3","error":"could not check for an update: the updater is not part of this build )"
      R"(of Corvella","ok":false})");
  env.fake_updater.answer = std::optional<UpdateOffer>();
  env.fake_updater.is_portable = true;
  EXPECT_EQ(
      json::to_sorted_string(update({{"check", true}})),
      R"({"available":null,"current":"2.40.3","message":"Corvella 2.40.3 — already the latest","ok":true,)"
      R"("portable":true})");
  offer();
  // A portable copy still learns of the new version, but the message must not suggest a command
  // that cannot install it.
  EXPECT_EQ(update({{"check", true}}).at("message"),
            "Corvella 2.40.3 — 2.41.0 is available, but this is a portable copy: it cannot install it itself "
            "(download it from the Corvella page)");
  env.fake_updater.is_portable = false;
  EXPECT_EQ(update({{"check", true}}).at("message"),
            "Corvella 2.40.3 — 2.41.0 is available (`corvella update` installs it)");
  EXPECT_EQ(count("coord-approve"), 0u);
  // A check is no action: only the failed one reached the activity log.
  EXPECT_EQ(count("coord-activity"), 1u);
}

TEST_F(Update, InstallRefusals) {
  st.panes.with([](auto& t) {
    t["peer:k:x"] = CoordPane{.sessionId = "peer:k:x", .name = "pc:far", .kind = "peer", .allowed = true};
  });
  // A linked PC's pane comes in through the link's own entry.
  EXPECT_EQ(json::to_sorted_string(testing::run_on(
                pool.get_executor(),
                handle_peer_coord_request(st, env,
                                          bj::object{{"op", "update"}, {"from", "peer:k:x"}, {"check", true}},
                                          std::nullopt, PeerAsker{"pc", "far"}, false))),
            R"({"error":"a pane on a linked PC cannot update this PC's Corvella","ok":false})");
  // Claimed anywhere else, its id is refused before anything is looked at.
  EXPECT_EQ(wire({{"op", "update"}, {"from", "peer:k:x"}, {"check", true}}),
            R"({"error":"that caller id is reserved","ok":false})");
  // With nothing on offer the install call succeeds without installing, so a script can run it
  // repeatedly.
  EXPECT_EQ(
      json::to_sorted_string(update()),
      R"({"available":null,"current":"2.40.3","installing":false,"message":"already the latest — Corvella 2.40.3",)"
      R"("ok":true})");
  offer();
  env.fake_updater.is_portable = true;
  // check as the text true is not the boolean, so this takes the install path and meets the
  // portable refusal.
  EXPECT_EQ(
      update({{"check", "true"}}).at("error"),
      "2.41.0 is available, but this Corvella is a portable copy and cannot install an update itself — the "
      "person has to download it from the Corvella page");
  env.fake_updater.is_portable = false;
  // A request made 100 seconds ago still blocks another install, while one made 181 seconds ago
  // below no longer does. An install that never restarted the program therefore does not block
  // updates forever.
  st.updateRequestedAt = unix_now_secs() - 100;
  EXPECT_EQ(update().at("error"), "an update is already being installed — Corvella will restart on its own");
  EXPECT_EQ(count("coord-approve"), 0u);
  st.updateRequestedAt = unix_now_secs() - 181;
  decision = "deny";
  // The person's refusal still carries both versions, so the caller can tell what was turned down.
  EXPECT_EQ(json::to_sorted_string(update()),
            R"({"available":"2.41.0","current":"2.40.3","error":"refused","ok":false})");
}

TEST_F(Update, BusyPanesHoldTheInstallUnlessForced) {
  offer();
  add(report("me", "me", "working"));  // the caller itself never counts
  // A stalled pane counts as being mid-turn, just like a working one.
  add(report("z", "zeta", "stalled"));
  EXPECT_EQ(
      json::to_sorted_string(update()),
      R"({"available":"2.41.0","busy":["zeta"],"current":"2.40.3","error":"not updating: the restart would )"
      R"(cut off a pane that is mid-turn (zeta). Wait for them (`corvella wait <pane>`), or add --force to )"
      R"(update anyway","ok":false})");
  // Added after zeta but listed before it, so the busy names come out sorted. The message also
  // switches to its plural form.
  add(report("a", "alpha", "working"));
  add(report("gone", "gone", "working"));
  // The table still says working, but the pane is no longer live, so it must not hold up the
  // install. The linked PC's pane is left out too, as a restart here does not end its turn.
  env.live->erase("gone");
  st.panes.with([](auto& t) {
    t["peer:k:x"] = CoordPane{.sessionId = "peer:k:x", .name = "pc:far", .state = "working", .kind = "peer"};
  });
  EXPECT_EQ(update().at("error"),
            "not updating: the restart would cut off panes that are mid-turn (alpha, zeta). Wait for them "
            "(`corvella "
            "wait <pane>`), or add --force to update anyway");
  EXPECT_EQ(count("coord-approve"), 0u);
  decision = "deny";
  // Force skips only the check for busy panes; the person is still asked.
  EXPECT_EQ(update({{"force", true}}).at("error"), "refused");
  EXPECT_EQ(
      json::to_sorted_string(card()),
      R"({"agent":"","askerId":"me","askerName":"me","cwd":"","fromVer":"2.40.3","name":"me","op":"update",)"
      R"("reqId":"ap0","text":"fixes more",)"
      R"("toVer":"2.41.0"})");
}

TEST_F(Update, AnInstallAnswersThenTellsTheWindow) {
  offer();
  EXPECT_EQ(
      json::to_sorted_string(call({{"op", "update"}, {"from", "me"}})),
      R"({"available":"2.41.0","current":"2.40.3","installing":true,"message":"installing Corvella 2.40.3 → )"
      R"(2.41.0; Corvella will restart in a moment (this command's pane restarts with it) — afterwards )"
      R"(`corvella update --check` shows the version","ok":true})");
  // The time is set by the moment the reply is returned, so a second request is turned away even
  // before the window hears about the update.
  EXPECT_NE(st.updateRequestedAt.load(), 0u);
  // The notice goes out after the reply so that the caller can read its answer before the restart.
  // The test has to poll for it.
  ASSERT_TRUE(corvella::testing::eventually([&] { return count("coord-update") == 1; }));
  EXPECT_EQ(env.events_named("coord-update")[0].payload,
            (bj::object{{"from", "2.40.3"}, {"to", "2.41.0"}, {"name", "me"}}));
  EXPECT_EQ(env.events_named("coord-activity").back().payload.at("target"), "2.40.3 → 2.41.0");
}

TEST_F(Update, AnUnregisteredCallerIsNamedByTheCardItself) {
  offer();
  // A caller the registry does not know still passes when it may take part.
  st.joinAllowed.with([](auto& s) { s.insert("ghost"); });
  EXPECT_EQ(call({{"op", "update"}, {"from", "ghost"}}).at("ok"), true);
  // The registry holds no name for ghost, so the card gets an empty one rather than the raw id.
  EXPECT_EQ(card().at("name"), "");
}

TEST_F(Update, TwoApprovedInstallsStartOne) {
  offer();
  // Both cards must stay open together. If they were answered at once, the first install would be
  // recorded before the second request was checked.
  decision.reset();
  auto first = boost::asio::co_spawn(
      pool, handle_coord_request(st, env, bj::object{{"op", "update"}, {"from", "me"}}, {}),
      boost::asio::use_future);
  auto second = boost::asio::co_spawn(
      pool, handle_coord_request(st, env, bj::object{{"op", "update"}, {"from", "me"}}, {}),
      boost::asio::use_future);
  // Two open cards prove that both requests have passed the checks made before approval, so what
  // stops one of them must come afterwards.
  ASSERT_TRUE(corvella::testing::eventually([&] { return count("coord-approve") == 2; }));
  for (std::size_t i = 0; i < 2; ++i) st.approved(std::string(card(i).at("reqId").as_string()), "allow");
  std::multiset<std::string> outcomes;
  for (auto* f : {&first, &second}) {
    const auto r = f->get();
    outcomes.insert(r.at("ok").as_bool() ? "installing" : std::string(r.at("error").as_string()));
  }
  // Either request may win, so the outcomes are compared as a multiset. Exactly one installs,
  // which requires the mark to be tested and set again once approval is given.
  EXPECT_EQ(outcomes,
            (std::multiset<std::string>{
                "installing", "an update is already being installed — Corvella will restart on its own"}));
}

TEST(UpdateNotice, NeverBeforeItsDelay) {
  // Built by hand rather than with the fixture, whose destructor joins the pool and would wait the
  // full hour for the pending notice.
  boost::asio::thread_pool pool{2};
  CoordTimings t = testing::quick_timings();
  t.update_notice = std::chrono::hours(1);
  CoordState st{t};
  st.enabled = true;
  FakeEnv env{pool.get_executor()};
  env.live = std::set<std::string>{"me"};
  st.update_pane(report("me", "me"), [] { return StoreView{}; });
  // With approval switched off the install goes straight through, so no card has to be answered.
  st.approveRequired = false;
  env.fake_updater.answer = std::optional<UpdateOffer>(UpdateOffer{"2.41.0", ""});
  const auto r = testing::run_on(
      pool.get_executor(), handle_coord_request(st, env, bj::object{{"op", "update"}, {"from", "me"}}, {}));
  EXPECT_EQ(r.at("installing"), true);
  EXPECT_TRUE(env.events_named("coord-update").empty());
  pool.stop();  // abandons the notice that waits its hour
  pool.join();
}

// ---- send and fetch, called as their unit (the table answers them until
// the transfer engine is in the program) ----

struct Transfer : Acting {
  Transfer() {
    add(report("L", "lead"));
    PaneReport h = report("H", "helper");
    h.lead = "L";
    h.cwd = "/srv/h";
    add(h);
    add(report("X", "stranger"));
    // Each planned item is a name and whether it is a folder; the card shows folders with a slash
    // at the end.
    env.plan_items = {{"a.txt", false}, {"src", true}};
  }
  // Calls the op directly with a default context, so the entry and the dispatcher take no part.
  // That is why the transfer cards carry no asker fields.
  bj::value run(std::string_view op, std::string from, bj::object extra) {
    bj::object req{{"op", op}, {"from", from}};
    for (const auto& kv : extra) req[kv.key()] = kv.value();
    // The coroutine uses what this lambda captured, so the lambda is kept in a named variable
    // until run_on returns. Calling a temporary one would leave those captures dangling.
    auto job = [this, op = std::string(op), req = std::move(req),
                from = std::move(from)]() -> boost::asio::awaitable<bj::value> {
      const RequestContext ctx;
      const OpCall call{st, env, ctx, req, from};
      auto moving = op == "send" ? ops::send(call) : ops::fetch(call);
      co_return co_await std::move(moving);
    };
    return testing::run_on(pool.get_executor(), job());
  }
};

TEST_F(Transfer, SendIntoTheInboxOfOnesHelperAsksNobody) {
  decision.reset();
  // The 3 among the paths is not text and is dropped, leaving two items of 10 bytes each: count 2,
  // bytes 20.
  EXPECT_EQ(json::to_sorted_string(run("send", "L", {{"target", "helper"}, {"paths", {"a.txt", 3, "src"}}})),
            R"({"bytes":20,"count":2,"dest":"/inbox/lead","files":[{"bytes":10,"path":"/inbox/lead/a.txt"},)"
            R"({"bytes":10,"path":"/inbox/lead/src"}],"ok":true,"same_host":true})");
  const auto& ask = env.transfer_asks.at(0);
  EXPECT_EQ(ask.paths, (std::vector<std::string>{"a.txt", "src"}));
  EXPECT_EQ(ask.from.name, "lead");
  EXPECT_EQ(ask.to.cwd, "/srv/h");
  EXPECT_EQ(ask.limit, 100u * 1024 * 1024);
  // Sending to the lead's inbox and fetching from one's own helper go unasked as well. What needs
  // a card is a chosen folder or a helper reading from its lead.
  EXPECT_EQ(run("send", "H", {{"target", "lead"}, {"paths", {"a.txt"}}}).at("ok"), true);
  EXPECT_EQ(run("fetch", "L", {{"target", "helper"}, {"paths", {"a.txt"}}}).at("ok"), true);
  EXPECT_EQ(count("coord-approve"), 0u);
}

TEST_F(Transfer, ANamedFolderOrAFetchFromTheLeadAsks) {
  decision = "deny";
  // The same send as above, except that it names a destination. That alone brings up the card,
  // which shows the folder in dest.
  EXPECT_EQ(run("send", "H", {{"target", "lead"}, {"paths", {"a.txt"}}, {"to", "/home/u/.ssh"}}).at("error"),
            "refused");
  EXPECT_EQ(run("fetch", "H", {{"target", "lead"}, {"paths", {"a.txt"}}}).at("error"), "refused");
  EXPECT_EQ(env.transfers_run, 0);
  EXPECT_EQ(
      json::to_sorted_string(card(0)),
      R"({"agent":"","bytes":20,"count":2,"cwd":"","dest":"/home/u/.ssh","fromName":"helper","name":"lead",)"
      R"("names":["a.txt","src/"],"op":"send","reqId":"ap0","text":"","toName":"lead"})");
  // From and to follow the files, not the request: in a fetch the target is the source and the
  // caller receives.
  EXPECT_EQ(card(1).at("fromName"), "lead");
  EXPECT_EQ(card(1).at("toName"), "helper");
}

TEST_F(Transfer, RefusalsBeforeAnythingMoves) {
  PaneReport s = report("S", "bare-ssh");
  // An ssh pane without a serverId has no saved server to connect to. It is tied to L, so the
  // check on the tie passes and this reason is the one that shows.
  s.kind = "ssh";
  s.lead = "L";
  add(s);
  EXPECT_EQ(
      run("send", "L", {{"target", "stranger"}, {"paths", {"a"}}}).at("error"),
      "'stranger' is not connected to this pane — files only move between a lead and its helper (connect the "
      "tabs, or spawn the helper)");
  EXPECT_EQ(
      run("send", "L", {{"target", "bare-ssh"}, {"paths", {"a"}}}).at("error"),
      "that ssh pane was not opened from a saved server, so its computer cannot be reached for a transfer");
  // The same rule applies when the unreachable pane is the caller, so both ends are checked.
  EXPECT_EQ(
      run("fetch", "S", {{"target", "lead"}, {"paths", {"a"}}}).at("error"),
      "that ssh pane was not opened from a saved server, so its computer cannot be reached for a transfer");
  // A single text in place of a list is not taken as one path; it counts as naming nothing.
  EXPECT_EQ(run("send", "L", {{"target", "helper"}, {"paths", "a"}}).at("error"),
            "nothing to transfer — name at least one file or folder");
  EXPECT_EQ(count("coord-approve"), 0u);
  EXPECT_EQ(env.transfers_run, 0);
}

TEST_F(Transfer, TheSizeLimitAndTheCardsNames) {
  // A setting of 0 is raised to 1 MB rather than read as no limit or as nothing allowed.
  env.store = StoreView{.dropUploadMaxMb = 0};
  env.plan_items = {{"1", false}, {"2", false}, {"3", true}, {"4", false},
                    {"5", false}, {"6", false}, {"7", false}};
  EXPECT_EQ(run("fetch", "H", {{"target", "lead"}, {"paths", {"x"}}}).at("ok"), true);
  EXPECT_EQ(env.transfer_asks.at(0).limit, 1024u * 1024);
  // Five names are shown and the rest are counted: seven items give five names and +2.
  EXPECT_EQ(card().at("names"), (bj::array{"1", "2", "3/", "4", "5", "… +2"}));
  // Unreadable settings do not stop a transfer; the limit falls back to 100 MB, the same as with
  // default settings.
  env.store = std::unexpected(std::string("unreadable"));
  EXPECT_EQ(run("fetch", "H", {{"target", "lead"}, {"paths", {"x"}}}).at("ok"), true);
  EXPECT_EQ(env.transfer_asks.at(1).limit, 100u * 1024 * 1024);
}

}  // namespace
}  // namespace corvella::coord
