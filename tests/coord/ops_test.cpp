// Requests end to end through the entry and the dispatcher, against a
// fake window and fake panes: the reply bytes, the front checks and the
// list, whoami, read, prompt, wait, result and ask ops.

#include "common/sorted_json.hpp"
#include "coord/dispatch.hpp"
#include "coord/reply_text.hpp"
#include "fake_env.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace corvella::coord {
namespace {

using testing::FakeEnv;
using testing::report;
namespace bj = boost::json;

// Fixture that sends requests through the real entry while this object plays the window. The pool
// is declared first because env takes its executor, and so it is also destroyed last.
struct Ops : ::testing::Test {
  boost::asio::thread_pool pool{4};
  CoordState st{testing::quick_timings()};
  FakeEnv env{pool.get_executor()};
  // The answer given to approval cards. With no value a card stays unanswered, so a request that
  // wrongly raises one fails instead of passing.
  std::optional<std::string> decision = "allow";
  std::map<std::string, std::vector<std::string>> screens;  // what the window shows per pane

  Ops() {
    st.enabled = true;
    // Engages the live set while leaving it empty, so a pane counts as live only after add() has
    // put it there. add() dereferences this value.
    env.live = std::set<std::string>{};
    // Plays the window's side of each event. A screen request is answered only for a pane with an
    // entry in screens; leaving the entry out is how a test makes the window stay silent and the
    // read take its fallback.
    env.on_emit = [this](const testing::Event& e) {
      testing::answer_card(st, e, decision);
      if (e.name == "coord-screen") {
        auto it = screens.find(std::string(e.payload.at("sessionId").as_string()));
        if (it != screens.end()) st.screen_reply(testing::req_id_of(e), it->second);
      }
    };
  }
  // Waits for the pool's work before the members go away, since handlers on it hold references to
  // st and env.
  ~Ops() override { pool.join(); }

  // Marks the pane live and records its report. Calling it again with the same session id updates
  // the pane, which is how tests move one from "working" to "done".
  void add(PaneReport r) {
    env.live->insert(r.sessionId);
    st.update_pane(r, [] { return StoreView{}; });
  }
  // The chief "C" and a builder "t"; a trusted chief acts without cards.
  void chief_and_builder(bool trusted) {
    add(report("C", "chief"));
    add(report("t", "builder"));
    st.chief.with([](std::string& c) { c = "C"; });
    if (!trusted) return;
    // A trusted chief should raise no card, so none is answered here; an unexpected card would
    // then make the request fail.
    decision.reset();
    st.chiefTrust = true;
  }
  // Runs one request on the pool and hands back its reply. The gateway flag says that the request
  // came over HTTP, which changes the caller ids and ops that are accepted.
  bj::value call(bj::object request, std::optional<std::uint64_t> budget = std::nullopt,
                 bool gateway = false) {
    return testing::run_on(pool.get_executor(),
                           handle_coord_request(st, env, std::move(request), budget, gateway));
  }
  // Keys are sorted before comparison, so the expected strings do not depend on the order in which
  // an op fills in its reply.
  std::string wire(bj::object request) { return json::to_sorted_string(call(std::move(request))); }
  std::string error_of(bj::object request, std::optional<std::uint64_t> budget = std::nullopt,
                       bool gateway = false) {
    // at() throws when the reply has no "error", so a request that unexpectedly succeeds fails the
    // test here.
    const auto r = call(std::move(request), budget, gateway);
    return std::string(r.at("error").as_string());
  }
};

// Ping answers even while coordination is off and reports the flag itself; list is turned away
// with the reason.
TEST_F(Ops, PingAndTheEnvelope) {
  st.enabled = false;
  EXPECT_EQ(wire({{"op", "ping"}}), R"({"enabled":false,"ok":true})");
  EXPECT_TRUE(env.events().empty());  // no activity for a ping
  EXPECT_EQ(wire({{"op", "list"}, {"from", "x"}}),
            R"({"error":"agent coordination is off — enable it in Corvella → Settings","ok":false})");
  st.enabled = true;
  EXPECT_EQ(wire({{"op", "list"}, {"from", "gateway:http"}}),
            R"({"error":"that caller id is reserved","ok":false})");
  // Refusals made before an op runs are still reported as activity. Entry 0 is the list refused
  // while coordination was off and entry 1 the reserved id; the ping added none.
  const auto activity = env.events_named("coord-activity");
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[1].payload.at("ok"), false);
  EXPECT_EQ(activity[1].payload.at("error"), "that caller id is reserved");
  // The reservation works both ways: over the gateway, an id other than the gateway's own is
  // refused too.
  EXPECT_EQ(error_of({{"op", "list"}, {"from", "x"}}, std::nullopt, true), "that caller id is reserved");
}

TEST_F(Ops, AssistRequestsGoToTheAssistantWithoutABudget) {
  auto agent = [this](bj::object request, std::optional<std::uint64_t> budget) {
    return testing::run_on(pool.get_executor(), run_agent_request(st, env, std::move(request), budget));
  };
  // Coordination stays off for the rest of this test. The first call fails because no assistant
  // road is installed yet, not because of the switch, as the same request is served once the road
  // is set.
  st.enabled = false;
  EXPECT_EQ(agent({{"op", "assist"}, {"chat", "c"}}, std::nullopt),
            bj::parse(R"({"ok":false,"error":"the assistant is not available"})"));
  std::vector<bj::value> seen;
  st.assistRoad.with([&](auto& road) {
    // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so the
    // closure has to stay alive until the call finishes; the road held in st does that here.
    road = [&seen](bj::value request) -> boost::asio::awaitable<bj::value> {
      seen.push_back(request);
      co_return bj::object{{"ok", true}, {"text", "served"}};
    };
  });
  EXPECT_EQ(agent({{"op", "assist"}, {"chat", "c"}, {"budget", 1}}, 1),
            bj::parse(R"({"ok":true,"text":"served"})"));
  ASSERT_EQ(seen.size(), 1u);
  // The request arrives with its own "budget" field intact, as ordinary data. The separate budget
  // argument of 1 does not reach the road, which takes the request alone.
  EXPECT_EQ(seen[0], bj::parse(R"({"op":"assist","chat":"c","budget":1})"));
  EXPECT_TRUE(env.events().empty());  // not coordination's activity
  // Other ops, and an op spelt otherwise, stay coordination's.
  EXPECT_EQ(agent({{"op", "Assist"}}, std::nullopt).at("ok"), false);
  EXPECT_EQ(seen.size(), 1u);
}

// Adopt and agentdiag pass the switch that stops list, so a pane can be registered or examined
// while coordination is off.
TEST_F(Ops, MaintenanceOpsWorkWhileCoordinationIsOff) {
  st.enabled = false;
  EXPECT_EQ(wire({{"op", "adopt"}, {"from", "s"}, {"pid", 42}}), R"({"ok":true})");
  EXPECT_EQ(env.pids.at("s"), 42u);
  // A negative pid and a pid sent as a string get the same refusal as a missing one; "123" is not
  // converted to a number.
  EXPECT_EQ(error_of({{"op", "adopt"}, {"from", "s"}, {"pid", -5}}), "adopt needs a session and a pid");
  EXPECT_EQ(error_of({{"op", "adopt"}, {"from", "s"}, {"pid", "123"}}), "adopt needs a session and a pid");
  EXPECT_EQ(error_of({{"op", "agentdiag"}}), "agentdiag needs a session (run it inside a pane)");
  // An empty "session" counts as absent, so the report falls back to the calling pane "s". With
  // neither given, as in the call above, there is nothing to report on.
  EXPECT_EQ(wire({{"op", "agentdiag"}, {"from", "s"}, {"session", ""}}),
            R"({"ok":true,"report":{"found":false,"pane":"s"}})");
}

// A process id only has meaning on the machine that issued it, so both remote kinds are refused
// with a reason, and the local pane at the end shows that the same request still works there.
TEST_F(Ops, AdoptFromAPaneOnAnotherMachineSaysWhyItDoesNothing) {
  for (const char* kind : {"ssh", "peer"}) {
    SCOPED_TRACE(kind);
    auto r = report(std::string("far-") + kind, "nas box");
    r.kind = kind;
    add(r);
    EXPECT_EQ(error_of({{"op", "adopt"}, {"from", r.sessionId}, {"pid", 42}}),
              "adopt is for panes on this PC — 'nas box' runs on another machine, whose process ids mean "
              "nothing here");
    // The refusal must come before anything is stored; otherwise a local process with the same
    // number could be tied to the remote pane.
    EXPECT_FALSE(env.pids.contains(r.sessionId));
  }
  add(report("near", "near"));
  EXPECT_EQ(wire({{"op", "adopt"}, {"from", "near"}, {"pid", 42}}), R"({"ok":true})");
  EXPECT_EQ(env.pids.at("near"), 42u);
}

TEST_F(Ops, UnknownOpsAreRefusedByName) {
  add(report("me", "me"));
  EXPECT_EQ(error_of({{"op", ""}, {"from", "me"}}), "unknown op ''");
  // An op that is not a string is read as an empty name, so 7 gives the same message as "".
  EXPECT_EQ(error_of({{"op", 7}, {"from", "me"}}), "unknown op ''");
  // whoami is a known op, but it is not offered over the gateway, and the refusal names it instead
  // of calling it unknown.
  EXPECT_EQ(error_of({{"op", "whoami"}, {"from", "gateway:http"}}, std::nullopt, true),
            "'whoami' is not available over the HTTP gateway");
}

TEST_F(Ops, AnOutsideCallerIsAskedToJoin) {
  decision = "deny";
  EXPECT_EQ(error_of({{"op", "list"}, {"from", ""}}),
            "this pane is not set up to take part in coordination — turn it on for this project in Settings, "
            "or allow "
            "this tab from its right-click menu");
  PaneReport r = report("out", "outsider");
  // Turned off for this pane explicitly, so list has to ask the person before it may go on.
  r.allowOverride = false;
  add(r);
  EXPECT_EQ(call({{"op", "whoami"}, {"from", "out"}}).at("allowed"), false);  // whoami needs no participation
  // Neither call so far raised a card: the list with an empty caller id was refused outright, and
  // whoami does not need permission.
  EXPECT_EQ(env.events_named("coord-approve").size(), 0u);
  // The answer "session" admits the caller, and the list then goes through in the same request.
  // The count below covers the whole test, so this list accounts for its single card.
  decision = "session";
  EXPECT_EQ(call({{"op", "list"}, {"from", "out"}}).at("ok"), true);
  EXPECT_EQ(env.events_named("coord-approve").size(), 1u);
}

// The caller's own pane is part of the list. The rows follow neither the order of arrival nor that
// of session ids, since "a1b2c3d4e5" was added first and would sort first, yet comes second.
// "resumed" is null, not false, for the pane whose report leaves it unset here.
TEST_F(Ops, ListRepliesWithSortedKeys) {
  PaneReport a = report("a1b2c3d4e5", "백엔드");
  a.resumed = true;
  add(a);
  PaneReport b = report("ff", "도우미", "working");
  b.lead = "a1b2c3d4e5";
  b.agentKind = "claude";
  add(b);
  EXPECT_EQ(
      wire({{"op", "list"}, {"from", "ff"}}),
      R"({"ok":true,"panes":[)"
      R"({"agent":true,"agentKind":"claude","agentSession":"","allowed":true,"cwd":"/work","kind":"local","lead":"a1b2c3d4e5","name":"도우미","on":"this machine","resumed":null,"serverId":"","sessionId":"ff","state":"working","tui":true},)"
      R"({"agent":true,"agentKind":"","agentSession":"","allowed":true,"cwd":"/work","kind":"local","lead":"","name":"백엔드","on":"this machine","resumed":true,"serverId":"","sessionId":"a1b2c3d4e5","state":"idle","tui":true}]})");
}

TEST_F(Ops, WhoamiOfAHelperAndItsLead) {
  add(report("L", "lead"));
  PaneReport h = report("H", "helper");
  h.lead = "L";
  add(h);
  // A tie can come from two places: the helper's own report, as with "H", or this table of spawned
  // panes. "S" names no lead in its report, yet it must appear among the helpers of "L" below.
  st.spawnedLeads.with([](auto& t) { t["S"] = "L"; });
  add(report("S", "Spawned"));
  env.pcs = {"laptop"};
  const auto helper = call({{"op", "whoami"}, {"from", "H"}}).as_object();
  EXPECT_EQ(helper.at("role"), "helper");
  EXPECT_EQ(helper.at("lead"), "lead");
  EXPECT_EQ(helper.at("leadId"), "L");
  EXPECT_EQ(helper.at("leadOn"), "this machine");
  EXPECT_EQ(helper.at("codeSync"), "same");
  EXPECT_EQ(helper.at("otherPcs"), (bj::array{"laptop"}));
  const auto lead = call({{"op", "whoami"}, {"from", "L"}}).as_object();
  EXPECT_EQ(lead.at("role"), "lead");
  EXPECT_EQ(lead.at("helpers"), (bj::array{"helper", "Spawned"}));
  EXPECT_EQ(lead.at("helperInfo").as_array()[0].at("os"), "linux");
  // Without a caller id whoami still replies, with an empty session and role instead of an error.
  const auto nobody = call({{"op", "whoami"}}).as_object();
  EXPECT_EQ(nobody.at("sessionId"), "");
  EXPECT_EQ(nobody.at("role"), "");
}

// A linked PC reports whether an agent runs in each of its tabs, not which
// agent: its helper still reads as running one.
TEST_F(Ops, WhoamiSaysAnAgentRunsInAHelperOnAnotherPc) {
  add(report("L", "lead"));
  // Written straight into the registry, because a linked PC's tabs do not arrive through a local
  // pane report and are not put in env.live.
  st.panes.with([](auto& t) {
    for (const bool agent : {true, false}) {
      const std::string id = agent ? "peer:k:a" : "peer:k:s";
      t[id] = CoordPane{.sessionId = id,
                        .name = agent ? "Desk:helper" : "Desk:shell",
                        .state = "idle",
                        .kind = "peer",
                        .lead = "L",
                        .serverId = "k",
                        .agent = agent,
                        .allowed = true};
    }
  });
  const auto reply = call({{"op", "whoami"}, {"from", "L"}});
  std::map<std::string, std::string> agents;
  for (const auto& e : reply.at("helperInfo").as_array())
    agents[std::string(e.at("name").as_string())] = std::string(e.at("agent").as_string());
  // The generic word "agent" stands in when the kind is unknown, so an empty string can keep
  // meaning that no agent runs.
  EXPECT_EQ(agents, (std::map<std::string, std::string>{{"Desk:helper", "agent"}, {"Desk:shell", ""}}));
  const std::string text = reply_display_text("whoami", reply);
  // Cuts out one helper's line of the display text. The " [" after the name keeps a longer name
  // with the same beginning from matching. On a last line without a newline, npos - at is still
  // longer than what remains, so substr takes the rest.
  const auto line_of = [&](const std::string& name) {
    const auto at = text.find("  " + name + " [");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  // Has to come first: an empty line would also lack the phrase "no agent running", and the check
  // after it would pass without testing anything.
  ASSERT_NE(line_of("Desk:helper"), "") << text;
  EXPECT_EQ(line_of("Desk:helper").find("no agent running"), std::string::npos) << text;
  EXPECT_NE(line_of("Desk:shell").find("no agent running"), std::string::npos) << text;
}

// Servers keep the order the window sent, nas before local, where a sort by name would swap them.
// The three fields go in as name, kind and directory.
TEST_F(Ops, ServersAsTheWindowSentThem) {
  add(report("me", "me"));
  st.set_servers({{"nas", "ssh", "/srv"}, {"local", "local", ""}});
  EXPECT_EQ(
      wire({{"op", "servers"}, {"from", "me"}}),
      R"({"ok":true,"servers":[{"cwd":"/srv","kind":"ssh","name":"nas"},{"cwd":"","kind":"local","name":"local"}]})");
}

TEST_F(Ops, ReadsTheScreenWithMarksFiltersAndClamps) {
  add(report("me", "me"));
  add(report("t", "target"));
  // The blank lines and the drawn rule are filtered out of the output, so only the two text lines
  // come back, each ended by a newline.
  screens["t"] = {"", "line one", "──────────", "line two", ""};
  EXPECT_EQ(
      wire({{"op", "read"}, {"from", "me"}, {"target", "target"}}),
      R"({"dropped":false,"first":false,"name":"target","ok":true,"output":"line one\nline two\n","silent":null,"state":"idle"})");

  // The first read with "new" only sets the mark: it returns no text and says so with "first", so
  // the caller does not take the empty output for an idle pane.
  const auto r1 = call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"new", true}});
  EXPECT_EQ(r1.at("first"), true);
  EXPECT_EQ(r1.at("output"), "");
  // The blank lines are gone and one line has been added. Comparison with the mark is by content,
  // so the two lines already seen are skipped and only "line three" is returned.
  screens["t"] = {"line one", "──────────", "line two", "line three"};
  const auto r2 = call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"new", true}});
  EXPECT_EQ(r2.at("first"), false);
  EXPECT_EQ(r2.at("output"), "line three\n");

  // The pattern is a regular expression applied line by line: "line two" contains "tw" and "line
  // three" contains "th", while "line one" has neither.
  EXPECT_EQ(call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"grep", "t[wh]"}}).at("output"),
            "line two\nline three\n");
  // A pattern that does not compile comes back as an error reply, with the reason after the
  // prefix.
  EXPECT_TRUE(
      error_of({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"grep", "("}}).starts_with("bad --grep: "));

  // Collects the line count asked of the window by each screen request so far, in order, so tests
  // can index it by read.
  const auto maxes = [&] {
    std::vector<std::int64_t> out;
    for (const auto& e : env.events_named("coord-screen"))
      out.push_back(e.payload.at("max").to_number<std::int64_t>());
    return out;
  };
  // Whole numbers are clamped, 0 to 1 and 7000 to 5000. A negative number, a fraction or a string
  // is not a usable count and gives the default of 60; the string "5" is not parsed.
  for (bj::value tail : {bj::value(0), bj::value(7000), bj::value(-1), bj::value(2.5), bj::value("5")})
    call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"tail", tail}});
  const auto sent = maxes();
  EXPECT_EQ(std::vector<std::int64_t>(sent.end() - 5, sent.end()),
            (std::vector<std::int64_t>{1, 5000, 60, 60, 60}));
  EXPECT_EQ(sent[1], 400);  // a new read asks for 400 lines
}

// No screen is set for "t", so the window never answers and the read turns to the pane's output
// bytes. The reply says so with "fellBack", so the caller knows it is not seeing the screen.
TEST_F(Ops, AReadWithoutAScreenFallsBackToOutputLines) {
  add(report("me", "me"));
  add(report("t", "target"));
  std::string out;
  for (int i = 1; i <= 80; ++i) out += "row " + std::to_string(i) + "  \r\n";
  env.append_output("t", out);
  const auto r = call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"tail", 3}}).as_object();
  EXPECT_EQ(r.at("fellBack"), true);
  EXPECT_EQ(r.at("raw"), true);
  // The plain screen read reports "first" as false; the fallback reply has no such field at all.
  EXPECT_FALSE(r.contains("first"));
  // In the fallback, tail still counts lines, and the two trailing spaces and the carriage return
  // of each row are trimmed.
  EXPECT_EQ(r.at("output"), "row 78\nrow 79\nrow 80\n");  // lines, not bytes
  // With raw asked for outright, tail counts bytes and nothing is trimmed: the last 9 bytes of
  // "row 80" and its line end are "ow 80", two spaces, CR and LF. This is not a fallback, so the
  // flag is false.
  const auto raw = call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"raw", true}, {"tail", 9}});
  EXPECT_EQ(raw.at("output"), "ow 80  \r\n");
  EXPECT_EQ(raw.at("fellBack"), false);

  // A raw new read sets its byte mark, then answers what came after it.
  EXPECT_EQ(
      call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"raw", true}, {"new", true}}).at("output"), "");
  env.append_output("t", "fresh\n");
  EXPECT_EQ(
      call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"raw", true}, {"new", true}}).at("output"),
      "fresh\n");
  env.append_output("t", "more\n");
  // Only 802 bytes were written in all: 791 for the 80 rows, 6 for "fresh" and 5 for "more", with
  // their line ends. A loss of 100000 therefore lies beyond any mark this test can have set.
  env.lost["t"] = 100000;  // everything since the mark has left the kept tail
  const auto dropped = call({{"op", "read"}, {"from", "me"}, {"target", "t"}, {"raw", true}, {"new", true}});
  EXPECT_EQ(dropped.at("dropped"), true);
}

TEST_F(Ops, ReadNotesInputThatDrewNothing) {
  add(report("me", "me"));
  add(report("t", "target"));
  screens["t"] = {"x"};
  // Input went in 7 seconds ago with no output since. The read still answers and adds a warning
  // under "silent", which is null in an ordinary reply.
  env.unanswered["t"] = std::chrono::seconds(7);
  EXPECT_EQ(call({{"op", "read"}, {"from", "me"}, {"target", "t"}}).at("silent"),
            "input sent to this pane 7s ago has drawn nothing since — what it shows may be out of date (the "
            "app may "
            "not be receiving its output)");
}

TEST_F(Ops, PromptTypesTextThenEnterAfterApproval) {
  add(report("me", "me"));
  add(report("t", "target"));
  // The line break inside the text is typed as it is, and a carriage return after it acts as
  // Enter.
  EXPECT_EQ(wire({{"op", "prompt"}, {"from", "me"}, {"target", "target"}, {"text", "do it\nnow"}}),
            R"({"name":"target","noEcho":false,"ok":true,"queued":false,"sent":true,"stage":"submitted"})");
  EXPECT_EQ(env.typed.at("t"), "do it\nnow\r");
  const auto card = env.events_named("coord-approve").at(0).payload.as_object();
  EXPECT_EQ(card.at("op"), "prompt");
  // The card shows the text on one line, with the break turned into a space.
  EXPECT_EQ(card.at("text"), "do it now");
  EXPECT_EQ(card.at("caller"), "");
  EXPECT_EQ(env.events_named("coord-prompted").size(), 1u);
  // The same one-line form is kept per pair of caller and target; result and ask later use it to
  // find the answer to this prompt.
  EXPECT_EQ(st.lastPrompts.copy().at(pair_key("me", "t")), "do it now");
  decision = "deny";
  EXPECT_EQ(error_of({{"op", "prompt"}, {"from", "me"}, {"target", "target"}, {"text", "x"}}), "refused");
}

TEST_F(Ops, PromptsBetweenLeadAndHelperNeedNoApproval) {
  add(report("L", "lead"));
  PaneReport h = report("H", "helper");
  h.lead = "L";
  add(h);
  // No card would be answered from here on, so both calls succeed only if the tie spares them in
  // either direction, lead to helper and helper to lead.
  decision.reset();
  EXPECT_EQ(call({{"op", "prompt"}, {"from", "L"}, {"target", "helper"}, {"text", "go"}}).at("ok"), true);
  EXPECT_EQ(call({{"op", "prompt"}, {"from", "H"}, {"target", "lead"}, {"text", "done"}}).at("ok"), true);
  EXPECT_TRUE(env.events_named("coord-approve").empty());
}

// A forced prompt may answer a question the agent is asking: only the
// person may do that, whoever the two panes are to each other. The recorded
// state lags the screen (a question may be showing while the pane still
// counts as working), so every forced prompt asks, and the card says when
// the pane's screen shows a question.
TEST_F(Ops, AForcedPromptAsksThePersonWhateverTheTieAndTheRecordedState) {
  struct Case {
    const char* from;
    const char* target;
    const char* state;
  } cases[] = {{"H", "lead", "waiting"},
               {"L", "helper", "waiting"},
               {"H", "lead", "working"},
               {"L", "helper", "ready"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.target + " " + c.state);
    // Panes, marks and typed text from the case before would otherwise leak into this one, as the
    // same ids are used again.
    st.reset();
    env.typed.clear();
    PaneReport lead = report("L", "lead", c.state);
    PaneReport helper = report("H", "helper", c.state);
    helper.lead = "L";
    add(lead);
    add(helper);
    const std::string target_id = std::string(c.target) == "lead" ? "L" : "H";
    screens.clear();
    // Only the "waiting" cases put a question on the screen, so the card's "question" flag can be
    // checked both ways while every case forces the prompt.
    if (std::string(c.state) == "waiting")
      screens[target_id] = {"Do you want to proceed?", "❯ 1. Yes", "  2. No"};
    // Events pile up over the whole test, so each case compares with the count taken before its
    // request.
    const std::size_t cards_before = env.events_named("coord-approve").size();
    decision.reset();  // nobody clicks: nothing may be typed
    const bj::object forced{
        {"op", "prompt"}, {"from", c.from}, {"target", c.target}, {"text", "1"}, {"force", true}};
    EXPECT_EQ(call(forced).at("ok"), false);
    const auto cards = env.events_named("coord-approve");
    // Exactly one more card, although the two panes are tied and an unforced prompt between them
    // would need none.
    ASSERT_EQ(cards.size(), cards_before + 1);
    EXPECT_EQ(cards.back().payload.at("force"), true);
    EXPECT_EQ(cards.back().payload.at("question"), std::string(c.state) == "waiting");
    EXPECT_FALSE(env.typed.contains(target_id));
    // The same request again, now with a person who agrees. call() takes its own copy of the
    // object, so it can be sent twice.
    decision = "allow";
    EXPECT_EQ(call(forced).at("ok"), true);
    EXPECT_EQ(env.typed.at(target_id), "1\r");
  }
}

TEST_F(Ops, PromptRefusesPanesThatAreNotReady) {
  add(report("me", "me"));
  add(report("q", "asking", "waiting"));
  add(report("n", "shell", "idle", false));
  // Neither a screen nor a hook mark is set up for this pane, so its reported state "waiting" is
  // what makes it not ready here.
  EXPECT_EQ(
      error_of({{"op", "prompt"}, {"from", "me"}, {"target", "asking"}, {"text", "1"}}),
      "'asking' is not ready for a prompt: it is waiting on a question — a prompt would answer that question "
      "instead of prompting it. Use `--when ready` to wait for it, or `--force` if answering what it is "
      "showing is "
      "what you meant.");
  EXPECT_EQ(
      call({{"op", "prompt"}, {"from", "me"}, {"target", "asking"}, {"text", "1"}, {"force", true}}).at("ok"),
      true);
  // Force lets a prompt answer a question, but it does not stand in for a missing agent: typed
  // into a bare shell, "ls" would run as a command.
  EXPECT_NE(error_of({{"op", "prompt"}, {"from", "me"}, {"target", "shell"}, {"text", "ls"}, {"force", true}})
                .find("no agent is running in it right now"),
            std::string::npos);
  // Waiting for ready does not override the question either. The short test timings let the wait
  // run out at once, shown as 0s, and the reply carries the state the pane was left in.
  const auto waited =
      call({{"op", "prompt"}, {"from", "me"}, {"target", "asking"}, {"text", "1"}, {"when", "ready"}});
  EXPECT_EQ(waited.at("state"), "waiting");
  EXPECT_EQ(waited.at("error"),
            "'asking' was still not ready after 0s — it is waiting on a question (a person has to answer it; "
            "a prompt "
            "would pick an option)");
}

// Whether a pane shows a question is read from its screen and its agent's
// own hook mark when the text is about to be typed; the recorded state is
// never asked. Every screen x forced or not x origin, with the recorded
// state stale ("ready") throughout.
TEST_F(Ops, APromptReadsTheQuestionFromTheScreenAndTheHookMarkAtTypingTime) {
  // Beginning of a terminal control string: ESC and ] open it and BEL closes it. The table below
  // completes it with a state and a session.
  const std::string mark = "\x1b]9999;corvella;";
  // One row of the table: what the window shows, the raw bytes the pane has written, and whether
  // the two together count as a question. An empty output means that no hook mark is set.
  struct Screen {
    const char* what;
    std::vector<std::string> lines;
    std::string output;
    bool question;
  };
  // A question is a known wording or a numbered option with a selection cursor before it; the
  // plain numbered list has no cursor and is none. Among hook marks the latest state wins: working
  // then waiting is a question, waiting then working is not, and a "meta" mark after "done" does
  // not make one.
  const std::vector<Screen> screens_table = {
      {"claude permission",
       {"Bash command", "  rm -rf build", "Do you want to proceed?", "❯ 1. Yes", "  2. No"},
       "",
       true},
      {"claude menu only", {"  ❯ 1. Yes, allow once", "    2. No, and tell Claude"}, "", true},
      {"claude edit", {"Do you want to make this edit to a.cpp?"}, "", true},
      {"trust folder", {"Do you trust the files in this folder?"}, "", true},
      {"codex", {"Would you like to run the following command?", "  Yes, proceed"}, "", true},
      {"gemini", {"Allow execution of: 'ls'?", "● 1. Yes, allow once"}, "", true},
      {"yes/no", {"Overwrite the file? (y/n)"}, "", true},
      {"hook mark waiting",
       {"some output"},
       mark + "working;s1\x07" + "text" + mark + "waiting;s1\x07",
       true},
      {"hook mark working after waiting", {"> "}, mark + "waiting;s1\x07" + mark + "working;s1\x07", false},
      {"hook mark done", {"> "}, mark + "done;s1\x07" + mark + "meta\x07", false},
      {"idle input box", {"╭────────╮", "│ >      │", "╰────────╯"}, "", false},
      {"numbered list", {"Plan:", "1. read the code", "2. fix the bug"}, "", false},
      {"plain output", {"build finished", "all tests passed"}, "", false},
  };
  // The three callers differ in what an unforced prompt needs: the tied helper is spared the card,
  // and the gateway must use its reserved id together with the gateway flag.
  struct Origin {
    const char* what;
    const char* from;
    bool gateway;
  } origins[] = {{"other pane", "me", false}, {"tied helper", "H", false}, {"gateway", "gateway:http", true}};
  // 13 screens, 3 origins and 2 force settings make 78 rounds, and the trace names the one that
  // fails.
  for (const auto& sc : screens_table)
    for (const auto& o : origins)
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(sc.what) + " / " + o.what + (force ? " / forced" : " / unforced"));
        // Each round starts from nothing, since a screen, a hook mark or typed text left by the
        // last one would decide this one.
        st.reset();
        env.typed.clear();
        env.output.clear();
        screens.clear();
        add(report("me", "me"));
        PaneReport lead = report("L", "lead", "ready");
        PaneReport helper = report("H", "helper");
        helper.lead = "L";
        add(lead);
        add(helper);
        screens["L"] = sc.lines;
        if (!sc.output.empty()) env.output["L"] = sc.output;
        decision = "allow";
        const std::size_t cards_before = env.events_named("coord-approve").size();
        bj::object req{{"op", "prompt"}, {"from", o.from}, {"target", "lead"}, {"text", "1"}};
        if (force) req["force"] = true;
        const auto r = call(req, std::nullopt, o.gateway);
        const auto cards = env.events_named("coord-approve");
        // A question refuses the unforced prompt whatever its origin, and nothing may reach the
        // pane. The number of cards is left open for this branch.
        if (!force && sc.question) {
          EXPECT_EQ(r.at("ok"), false);
          EXPECT_NE(std::string(r.at("error").as_string())
                        .find("is not ready for a prompt: it is waiting on a question"),
                    std::string::npos);
          EXPECT_FALSE(env.typed.contains("L"));
          continue;
        }
        // Cards are counted for forced prompts only, because without force the tied helper goes
        // through with none. The card must tell the person whether the text would answer a
        // question.
        if (force) {
          ASSERT_EQ(cards.size(), cards_before + 1);
          EXPECT_EQ(cards.back().payload.at("question"), sc.question);
        }
        EXPECT_EQ(r.at("ok"), true);
        EXPECT_EQ(env.typed.at("L"), "1\r");
      }
}

// The race: the window recorded the pane as ready, and the question comes up
// while the prompt's card waits on the person. Nothing is typed into it.
TEST_F(Ops, AQuestionShownWhileTheCardWaitsRefusesTheUnforcedPrompt) {
  add(report("me", "me"));
  add(report("t", "target", "ready"));
  screens["t"] = {"> "};
  // Takes the place of the fixture's handler, so it has to answer screen requests itself. The
  // screen changes before the card is answered, which guarantees that the approval arrives with
  // the question already showing.
  env.on_emit = [this](const testing::Event& e) {
    if (e.name == "coord-approve") screens["t"] = {"Do you want to proceed?", "❯ 1. Yes", "  2. No"};
    testing::answer_card(st, e, decision);
    if (e.name == "coord-screen") {
      auto it = screens.find(std::string(e.payload.at("sessionId").as_string()));
      if (it != screens.end()) st.screen_reply(testing::req_id_of(e), it->second);
    }
  };
  // The person allows this prompt, so the refusal can only come from looking at the screen again
  // after the card.
  const auto r = call({{"op", "prompt"}, {"from", "me"}, {"target", "target"}, {"text", "1"}});
  EXPECT_EQ(r.at("ok"), false);
  EXPECT_NE(std::string(r.at("error").as_string()).find("it is waiting on a question"), std::string::npos);
  EXPECT_FALSE(env.typed.contains("t"));
}

TEST_F(Ops, PromptQueuedUntilTheTurnEnds) {
  add(report("me", "me"));
  add(report("w", "busy", "working"));
  const auto r =
      call({{"op", "prompt"}, {"from", "me"}, {"target", "busy"}, {"text", "next"}, {"when", "done"}});
  EXPECT_EQ(json::to_sorted_string(r),
            R"({"name":"busy","noEcho":false,"ok":true,"queued":true,"sent":false,"stage":"queued"})");
  // Nothing is typed into the running turn. The text goes to the window in a coord-queue event,
  // and the reply says queued, not sent.
  EXPECT_FALSE(env.typed.contains("w"));
  EXPECT_EQ(env.events_named("coord-queue").at(0).payload,
            (bj::object{{"sessionId", "w"}, {"text", "next"}}));
  // A held mark records that the prompt's own turn has not begun, so the end of the current turn
  // is not taken for its answer.
  EXPECT_TRUE(st.promptMarks.copy().at("w").held);
}

TEST_F(Ops, PromptFailuresNameTheirStage) {
  add(report("me", "me"));
  add(report("t", "target"));
  // Removes the pane from the live set only. The registry still knows it, so the target resolves
  // to its name and the failure comes at typing; the stage is empty because nothing went in.
  env.live->erase("t");
  EXPECT_EQ(wire({{"op", "prompt"}, {"from", "me"}, {"target", "t"}, {"text", "x"}}),
            R"({"error":"no such session","name":"target","ok":false,"stage":""})");
  EXPECT_TRUE(env.events_named("coord-prompted").empty());
  env.live->insert("t");
  // The text and its Enter are separate writes, and the pane closes between them. The error has to
  // say that the text is already in the input, or a caller might simply send it again.
  env.close_after_text = "t";
  EXPECT_EQ(call({{"op", "prompt"}, {"from", "me"}, {"target", "t"}, {"text", "x"}}).at("error"),
            "the text was typed but its Enter could not be sent (session closed) — it is sitting unsent in "
            "the pane's "
            "input");
}

TEST_F(Ops, PromptNoticesAPaneThatDrawsNothing) {
  add(report("me", "me"));
  add(report("t", "target"));
  // Input that has drawn nothing does not fail the prompt; the reply flags it so the caller can
  // doubt what the pane shows.
  env.unanswered["t"] = std::chrono::seconds(1);
  EXPECT_EQ(call({{"op", "prompt"}, {"from", "me"}, {"target", "t"}, {"text", "x"}}).at("noEcho"), true);
}

TEST_F(Ops, PromptWaitsToSeeTheAgentStart) {
  add(report("me", "me"));
  add(report("t", "target"));
  // Plays the window: it reports the pane as working only after the prompt event, so the change
  // cannot come too early to count as the start. The 60 seconds in the request are an upper limit,
  // and the reply comes as soon as the change is seen.
  std::jthread window([&] {
    while (env.events_named("coord-prompted").empty()) std::this_thread::yield();
    add(report("t", "target", "working"));
  });
  EXPECT_EQ(wire({{"op", "prompt"}, {"from", "me"}, {"target", "t"}, {"text", "x"}, {"waitStartMs", 60000}}),
            R"({"name":"target","ok":true,"queued":false,"sent":true,"stage":"started"})");
}

TEST_F(Ops, WaitForStatesAndItsTimeOut) {
  add(report("me", "me"));
  add(report("t", "target", "working"));
  // An empty state is refused as unknown, while a request with no state at all waits for done, as
  // the time-out message further down shows.
  EXPECT_EQ(error_of({{"op", "wait"}, {"from", "me"}, {"target", "t"}, {"state", ""}}),
            "unknown state '' — one of: ready, working, waiting, done, idle, stalled");
  // A pane already in the wanted state ends the wait at once.
  EXPECT_EQ(wire({{"op", "wait"}, {"from", "me"}, {"target", "t"}, {"state", "working"}}),
            R"({"ok":true,"state":"working"})");

  // The blank line and the rule at the bottom are dropped, so the tail quoted in the error is the
  // last line with text.
  screens["t"] = {"thinking…", "", "─────────────────────────"};
  // A time-out of 0 checks the state and gives up. The reply still carries the state and the
  // screen's tail, so the caller can judge without another request.
  const auto r = call({{"op", "wait"}, {"from", "me"}, {"target", "t"}, {"timeoutMs", 0}}).as_object();
  EXPECT_EQ(r.at("error"),
            "timed out after 0s waiting for 'target' to be done — it is working now (run the same wait again "
            "to keep "
            "waiting)\nlast lines on its screen:\nthinking…");
  EXPECT_EQ(r.at("state"), "working");
  EXPECT_EQ(r.at("tail"), "thinking…");
}

TEST_F(Ops, WaitForDoneIgnoresTheTurnBeforeThePrompt) {
  add(report("me", "me"));
  add(report("t", "target", "done"));
  const bj::object wait{{"op", "wait"}, {"from", "me"}, {"target", "t"}, {"timeoutMs", 0}};
  EXPECT_EQ(call(wait).at("ok"), true);  // no prompt mark: the state alone decides
  // The mark makes the wait look for a turn that began after the prompt; a state that was already
  // "done" no longer satisfies it.
  st.mark_prompted("t", false);
  EXPECT_EQ(call(wait).at("ok"), false);  // still "done" from the turn before the prompt
  // The pane leaves "done" and comes back to it, which is what shows that the prompt's turn has
  // run.
  add(report("t", "target", "working"));
  add(report("t", "target", "done"));
  EXPECT_EQ(call(wait).at("ok"), true);
  st.mark_prompted("t", true);  // queued until the current turn ends
  EXPECT_EQ(call(wait).at("ok"), false);
  add(report("t", "target", "done"));
  EXPECT_EQ(call(wait).at("ok"), false);  // released: the queued prompt's own turn has not been seen yet
}

TEST_F(Ops, WaitEndsWhenThePaneCloses) {
  add(report("me", "me"));
  // The pane closes while the wait polls. A loaded machine may start the
  // wait only after the close; the next round then closes it later.
  std::string error;
  // Delays double from 10 ms up to 10240 ms, as the next step of 20480 ms is past the limit, so
  // there are at most 11 rounds.
  for (auto delay = std::chrono::milliseconds(10); delay <= std::chrono::seconds(20); delay *= 2) {
    // The round before removed the pane, so it is added again each time.
    add(report("t", "target", "working"));
    // The thread is joined at the end of each round, also when the loop breaks, so a late close
    // cannot hit the pane of the next round.
    std::jthread window([&, delay] {
      std::this_thread::sleep_for(delay);
      st.forget_pane("t");
    });
    error = error_of({{"op", "wait"}, {"from", "me"}, {"target", "t"}, {"timeoutMs", 60000}});
    // This message means that the pane was gone before the wait began; any other reply ends the
    // loop and is judged below.
    if (error != "no such pane, or it is not yours to address") break;
  }
  EXPECT_EQ(error, "pane closed");
}

TEST_F(Ops, ResultFromTheConversation) {
  add(report("me", "me"));
  PaneReport t = report("t", "target", "working");
  t.agentSession = "conv-1";
  add(t);
  add(report("bare", "bare", "idle", false));
  // Two kinds of missing reply are kept apart: an empty optional means that the agent has not
  // answered that prompt yet, and an unexpected value, used at the end, means that the reading
  // failed.
  env.replies = [](const agents::SincePromptRequest& r) -> ReplyRead {
    if (r.prompt) return std::optional<std::string>();
    return std::optional<std::string>("so far " + r.conversationId);
  };
  // The pane is still working, so the text is given but marked partial.
  EXPECT_EQ(wire({{"op", "result"}, {"from", "me"}, {"target", "t"}}),
            R"({"name":"target","ok":true,"partial":true,"state":"working","text":"so far conv-1"})");
  // There is no remembered prompt from this caller to look for, so the request is refused with an
  // explanation instead of returning some older answer.
  EXPECT_EQ(error_of({{"op", "result"}, {"from", "me"}, {"target", "t"}, {"sincePrompt", true}}),
            "--since-prompt: you have not prompted 'target' through Corvella since it opened (or since the "
            "app restarted)");
  st.remember_prompt("me", "t", "the task");
  EXPECT_EQ(
      wire({{"op", "result"}, {"from", "me"}, {"target", "t"}, {"sincePrompt", true}}),
      R"({"error":"'target' has not answered your last prompt yet — it is working","ok":false,"state":"working"})");
  EXPECT_EQ(env.reply_requests.back().prompt, "the task");
  EXPECT_EQ(error_of({{"op", "result"}, {"from", "me"}, {"target", "bare"}}),
            "no result for 'bare': no agent is running in it");
  env.replies = [](const agents::SincePromptRequest&) -> ReplyRead {
    return std::unexpected(std::string("gone"));
  };
  EXPECT_EQ(error_of({{"op", "result"}, {"from", "me"}, {"target", "t"}}), "no result for 'target': gone");
}

TEST_F(Ops, ResultOfAPaneOnAServerReadsItThere) {
  add(report("me", "me"));
  PaneReport t = report("t", "target", "done");
  t.kind = "ssh";
  t.serverId = "nas";
  t.agentSession = "conv-7";
  add(t);
  // No pane holds a connection to the server.
  EXPECT_EQ(error_of({{"op", "result"}, {"from", "me"}, {"target", "t"}}),
            "no result for 'target': its server is not connected");
  // From here a read on the server succeeds. The attempt that failed above was recorded as well,
  // which is why two reads are expected.
  env.remote_answer = ReplyRead(std::optional<std::string>("from the server"));
  EXPECT_EQ(call({{"op", "result"}, {"from", "me"}, {"target", "t"}}).at("text"), "from the server");
  ASSERT_EQ(env.remote_reads.size(), 2u);
  EXPECT_EQ(env.remote_reads.back().server_id, "nas");
  EXPECT_EQ(env.remote_reads.back().agent, "claude");  // none recorded
  EXPECT_EQ(env.remote_reads.back().conversation_id, "conv-7");
  EXPECT_EQ(env.remote_reads.back().cwd, "/work");
  EXPECT_EQ(env.remote_reads.back().limit, std::chrono::milliseconds(25000));
  // A request budget shorter than 25 s cuts the read's limit.
  st.remember_prompt("me", "t", "the task");
  env.remote_answer = ReplyRead(std::unexpected(std::string("reading its transcript timed out")));
  // Of the 12 seconds given, the remote read may use at most 10, so time is left to send the
  // failure back before the request itself runs out.
  EXPECT_EQ(error_of({{"op", "result"}, {"from", "me"}, {"target", "t"}, {"sincePrompt", true}}, 12),
            "no result for 'target': reading its transcript timed out");
  // The remembered prompt travels with the read as its anchor, so the server side can find the
  // answer that follows it.
  EXPECT_EQ(env.remote_reads.back().anchor, "the task");
  EXPECT_LE(env.remote_reads.back().limit, std::chrono::milliseconds(10000));
  EXPECT_TRUE(env.reply_requests.empty());  // never the local road
}

TEST_F(Ops, ResultLearnsTheConversationFromTheProcessTable) {
  add(report("me", "me"));
  add(report("t", "target", "done"));
  // The report names no conversation and the process table has nothing yet, so there is no
  // transcript to choose.
  EXPECT_NE(error_of({{"op", "result"}, {"from", "me"}, {"target", "t"}})
                .find("has not learned which conversation"),
            std::string::npos);
  // Supplies what the report lacks: the agent, its conversation and its start time. The start time
  // becomes the lower bound of the read, 99 here.
  env.attributions["t"] = agents::AgentAttribution{.agent = "codex", .startedMs = 99, .sessionId = "c-9"};
  env.replies = [](const agents::SincePromptRequest& r) -> ReplyRead {
    return std::optional<std::string>(r.agent + "/" + r.conversationId);
  };
  EXPECT_EQ(call({{"op", "result"}, {"from", "me"}, {"target", "t"}}).at("text"), "codex/c-9");
  EXPECT_EQ(env.reply_requests.back().sinceMs, 99u);
}

TEST_F(Ops, AskPromptsWaitsAndAnswers) {
  add(report("me", "me"));
  PaneReport t = report("t", "target");
  t.agentSession = "conv";
  add(t);
  env.replies = [](const agents::SincePromptRequest& r) -> ReplyRead {
    return std::optional<std::string>("answer to " + r.prompt.value_or("?"));
  };
  // Waits for the prompt event before it reports anything. A "done" sent earlier would belong to a
  // turn before the prompt, and ask would keep waiting.
  std::jthread window([&] {
    while (env.events_named("coord-prompted").empty()) std::this_thread::yield();
    PaneReport busy = t;
    busy.agentState = "working";
    add(busy);
    busy.agentState = "done";
    add(busy);
  });
  // "targ" finds the pane by containment. The double space in the text is collapsed before the
  // prompt is looked up, as the answer shows.
  EXPECT_EQ(
      wire({{"op", "ask"}, {"from", "me"}, {"target", "targ"}, {"text", "what is  2+2"}}),
      R"({"name":"target","ok":true,"partial":false,"stage":"result","state":"done","text":"answer to what is 2+2"})");
}

TEST_F(Ops, AskStopsAtARefusedPromptOrATimedOutWait) {
  add(report("me", "me"));
  add(report("t", "target"));
  decision = "deny";
  // A refused prompt ends the ask at its first stage, with no wait and no result.
  EXPECT_EQ(wire({{"op", "ask"}, {"from", "me"}, {"target", "t"}, {"text", "x"}}),
            R"({"error":"refused","ok":false,"stage":"prompt"})");
  decision = "allow";
  // The prompt is typed and then the wait gives up at once. The error has to say that the task did
  // arrive, since asking again would hand it over twice.
  const auto r =
      call({{"op", "ask"}, {"from", "me"}, {"target", "t"}, {"text", "x"}, {"timeoutMs", 0}}).as_object();
  EXPECT_EQ(r.at("stage"), "wait");
  EXPECT_EQ(r.at("name"), "target");
  EXPECT_TRUE(std::string(r.at("error").as_string())
                  .starts_with("the task reached 'target', but timed out after 0s"));
  EXPECT_TRUE(
      std::string(r.at("error").as_string())
          .ends_with(" — do not ask again; `corvella wait \"target\"` and then `corvella result \"target\" "
                     "--since-prompt`"));
  EXPECT_EQ(env.typed.at("t"), "x\r");  // typed once
}

TEST_F(Ops, TheChiefsHandOverIsMarkedBeforeTheActivity) {
  chief_and_builder(true);
  // "build" finds the pane "builder" by containment. The assignment names the session id it
  // resolved to, while the activity entry keeps the target as the caller wrote it.
  EXPECT_EQ(call({{"op", "prompt"}, {"from", "C"}, {"target", "build"}, {"text", "ship it"}}).at("ok"), true);
  std::vector<std::string> order;
  // Other events are left out, as only the order of these two matters: the activity must not be
  // announced before the assignment it belongs to.
  for (const auto& e : env.events())
    if (e.name == "chief-assigned" || e.name == "coord-activity") order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"chief-assigned", "coord-activity"}));
  EXPECT_EQ(env.events_named("chief-assigned")[0].payload,
            (bj::object{{"sessionId", "t"}, {"text", "ship it"}}));
  const auto activity = env.events_named("coord-activity")[0].payload.as_object();
  EXPECT_EQ(activity.at("fromName"), "chief");
  EXPECT_EQ(activity.at("target"), "build");
  EXPECT_EQ(activity.at("gateway"), false);
}

TEST_F(Ops, TheChiefsAskIsMarkedWhenTypedNotWhenAnswered) {
  chief_and_builder(true);
  // The wait times out at once: the task is out all the same, and the board shows it.
  const auto r =
      call({{"op", "ask"}, {"from", "C"}, {"target", "build"}, {"text", "ship it"}, {"timeoutMs", 0}})
          .as_object();
  EXPECT_EQ(r.at("stage"), "wait");
  const auto marks = env.events_named("chief-assigned");
  // One mark and no more: the typing sets it, and the failed wait neither adds another nor takes
  // it back.
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].payload, (bj::object{{"sessionId", "t"}, {"text", "ship it"}}));
}

TEST_F(Ops, AnAskNotTypedMarksNothing) {
  chief_and_builder(false);
  decision = "deny";
  // This chief is not trusted, so its ask raises a card, and the refusal stops the task before it
  // is typed or shown as assigned.
  EXPECT_EQ(call({{"op", "ask"}, {"from", "C"}, {"target", "build"}, {"text", "x"}}).at("stage"), "prompt");
  EXPECT_TRUE(env.events_named("chief-assigned").empty());
}

TEST_F(Ops, ALinkedPcsPaneIsServedByItsOwnPc) {
  add(report("me", "me"));
  add(report("here", "runner-here"));
  // Entered directly in the registry, with the peer kind that makes requests for it go over the
  // link.
  st.panes.with([](auto& t) {
    t["peer:L:x"] = CoordPane{.sessionId = "peer:L:x", .name = "pc:runner", .kind = "peer", .allowed = true};
  });
  for (const char* op : {"read", "wait", "prompt", "result", "close", "send", "fetch"}) {
    // Cleared for each op so that the size check below counts that op's request alone.
    env.peer_asks.clear();
    const bj::value reply = call({{"op", op}, {"from", "me"}, {"target", "pc:runner"}, {"text", "go"}});
    EXPECT_EQ(reply.at("servedBy"), "peer:L:x") << op;
    ASSERT_EQ(env.peer_asks.size(), 1u) << op;
    EXPECT_EQ(env.peer_asks[0].from, "me");
    // The request is passed on with the same op and the same caller; what to do with it is decided
    // on the other side.
    EXPECT_EQ(env.peer_asks[0].request.at("op"), op);
  }
  // The other PC's refusal is the op's reply as it came.
  env.peer_answer = bj::object{{"ok", false}, {"error", "no such pane, or it is not yours to address"}};
  EXPECT_EQ(error_of({{"op", "read"}, {"from", "me"}, {"target", "pc:runner"}}),
            "no such pane, or it is not yours to address");
  // A local pane stays here.
  env.peer_asks.clear();
  (void)call({{"op", "read"}, {"from", "me"}, {"target", "runner-here"}});
  // The reply to this read is ignored, because the point is where it went: the pane is local, so
  // nothing may go over the link.
  EXPECT_TRUE(env.peer_asks.empty());
}

// A linked PC's lead tied to a helper here still waits for the person here
// when the link says so; otherwise the tie spares the card as a local one does.
TEST_F(Ops, ALinkedPcsPromptAsksHereWhenTheLinkSaysSoWhateverTheTie) {
  st.panes.with([](auto& t) {
    t["peer:L:lead"] =
        CoordPane{.sessionId = "peer:L:lead", .name = "desk:build", .kind = "peer", .allowed = true};
  });
  add(report("H", "helper"));
  st.tie_helper("H", "peer:L:lead");
  // One row for each outcome. In the last one nobody would answer a card, so the prompt gets
  // through only if none is raised.
  const struct {
    bool asks;
    std::optional<std::string> decision;
    bool card, typed;
  } cases[] = {{true, "allow", true, true}, {true, "deny", true, false}, {false, std::nullopt, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asks ? "asks" : "tie spares");
    env.typed.clear();
    decision = c.decision;
    const std::size_t cards = env.events_named("coord-approve").size();
    // The last argument says whether a tie may spare the card. Passing false makes the link's own
    // setting win over the tie, so the person here is asked.
    const auto reply = testing::run_on(
        pool.get_executor(),
        handle_peer_coord_request(
            st, env, bj::object{{"op", "prompt"}, {"from", "peer:L:lead"}, {"target", "H"}, {"text", "go"}},
            std::nullopt, PeerAsker{"desk", "build"}, !c.asks));
    EXPECT_EQ(reply.at("ok"), c.typed);
    EXPECT_EQ(env.events_named("coord-approve").size(), cards + (c.card ? 1 : 0));
    // The typed text is checked as well as the reply, so a refusal that had already reached the
    // pane would show.
    EXPECT_EQ(env.typed_into("H"), c.typed ? "go\r" : "");
    if (c.card) {
      const auto card = env.events_named("coord-approve").back().payload.as_object();
      EXPECT_EQ(card.at("op"), "prompt");
      EXPECT_EQ(card.at("name"), "helper");
      // The link vouches for the PC; the registry entry it made for the
      // asking tab must not pass for a verified pane of this PC.
      EXPECT_EQ(card.at("pc"), "desk");
      EXPECT_EQ(card.at("pcTab"), "build");
      EXPECT_FALSE(card.contains("askerId"));
    }
  }
}

TEST_F(Ops, OnlyTheLinksOwnEntryMaySpeakForAPaneOfALinkedPc) {
  add(report("me", "me"));
  // On the ordinary road an id in the peer form is refused, or a local caller could pose as a
  // linked PC's pane.
  EXPECT_EQ(error_of({{"op", "list"}, {"from", "peer:L:x"}}), "that caller id is reserved");
  // The same kind of request by the link's own road, with the PC and tab that the link vouches
  // for.
  auto from_link = [&](bj::object request) {
    return testing::run_on(
        pool.get_executor(),
        handle_peer_coord_request(st, env, std::move(request), std::nullopt, PeerAsker{"desk", "x"}, false));
  };
  // The link may not speak for a pane of this PC, even though "me" exists and takes part.
  EXPECT_EQ(from_link({{"op", "list"}, {"from", "me"}}).at("error"), "that caller id is reserved");
  // Once the linked pane has its registry entry, its id is accepted from the link and the read of
  // a local pane goes through.
  st.panes.with([](auto& t) {
    t["peer:L:x"] = CoordPane{.sessionId = "peer:L:x", .name = "pc:lead", .kind = "peer", .allowed = true};
  });
  EXPECT_EQ(from_link({{"op", "read"}, {"from", "peer:L:x"}, {"target", "me"}}).at("ok"), true);
}

}  // namespace
}  // namespace corvella::coord
