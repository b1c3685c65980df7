// The endpoints over the real coordination layer with fake panes: what
// each asks of coordination, how its replies are reshaped, which status a
// failure gets, and when a reply forbids a retry.

#include "gateway/endpoints.hpp"
#include "served_gateway.hpp"

#include <thread>

namespace corvella::gateway {
namespace {

using namespace testing;
namespace bj = boost::json;

// Drives a running gateway with raw HTTP requests and checks both ends: the status, JSON and
// headers of the reply, and the events and typed text that the fake environment recorded. The
// fixture gives every test a fresh gateway. A test reports its panes first and then calls, since a
// tab is looked up by name among the panes reported so far. Tests outside the fixture either call
// a parsing or mapping function directly or start a gateway with timings of their own.
struct Endpoints : ::testing::Test {
  ServedGateway gw;
  // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a listener
  // that did not start.
  void SetUp() override { ASSERT_TRUE(gw.start().running); }

  // Returns the raw reply, head and body together, because the cases also look for header lines;
  // the helpers cut the status, message and JSON out of it.
  std::string call(std::string_view method, std::string_view target, std::string_view body = {}) {
    return gw.send(request(method, target, body));
  }
  // A body that is not JSON makes the parse throw, which gtest reports as a failure of the running
  // test.
  static bj::value json_of(const std::string& reply) { return bj::parse(body_of(reply)); }
  // Throws on a reply without an `error` object, so a success cannot pass for a failure with an
  // empty type.
  static std::string type_of(const std::string& reply) {
    return std::string(json_of(reply).at("error").at("type").as_string());
  }
  coord::PaneReport pane(std::string id, std::string name, std::string state = "idle", bool agent = true) {
    return coord::testing::report(std::move(id), std::move(name), std::move(state), agent);
  }
};

TEST_F(Endpoints, TabsAndModelsListEveryPane) {
  // The spaces around the name check trimming: the listing below shows it as "alpha".
  auto a = pane("s1", " alpha ");
  a.agentKind = "codex";
  gw.add_pane(a);
  // An agent without a kind is listed as "agent", and a pane without an agent, like gamma below,
  // as an empty string.
  gw.add_pane(pane("s2", "beta"));
  gw.add_pane(pane("s3", "gamma", "idle", false));
  const bj::value tabs = json_of(call("GET", "/v1/tabs"));
  ASSERT_EQ(tabs.as_array().size(), 3u);
  // Keyed by name, so the comparison does not depend on the order in which the panes are listed.
  std::map<std::string, std::string> agent_of;
  for (const auto& t : tabs.as_array())
    agent_of[std::string(t.at("name").as_string())] = t.at("agent").as_string();
  EXPECT_EQ(agent_of,
            (std::map<std::string, std::string>{{"alpha", "codex"}, {"beta", "agent"}, {"gamma", ""}}));
  // The count is exact, so a field added to the listing or dropped from it fails here.
  EXPECT_EQ(tabs.at(0).as_object().size(), 5u);

  // The pane without an agent is a model too, hence three entries again.
  const bj::value models = json_of(call("GET", "/v1/models"));
  EXPECT_EQ(models.at("object"), "list");
  ASSERT_EQ(models.at("data").as_array().size(), 3u);
  for (const auto& m : models.at("data").as_array()) {
    EXPECT_EQ(m.at("object"), "model");
    EXPECT_EQ(m.at("created"), 0);
    EXPECT_EQ(m.at("owned_by"), "corvella");
  }
}

TEST_F(Endpoints, ReadClampsItsLines) {
  gw.add_pane(pane("s1", "alpha"));
  // Each pair is the query text and the line count then asked of the window. Numbers are held to
  // 1..5000, while text that is no number, or is empty, gives the default of 60 rather than a
  // bound.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 1}, {"letters", 60}, {"99999", 5000}, {"", 60}, {"7", 7}};
  for (const auto& [lines, asked] : cases) {
    // Events pile up over the loop, so the count before the call tells this call's event from an
    // earlier one.
    const std::size_t before = gw.env->events_named("coord-screen").size();
    const std::string reply = call("GET", "/v1/read?tab=alpha&lines=" + lines);
    EXPECT_EQ(status_of(reply), 200) << reply;
    const auto screens = gw.env->events_named("coord-screen");
    // Fatal, because without a new event `back()` would give the previous case's event, or be
    // undefined on an empty list.
    ASSERT_GT(screens.size(), before);
    EXPECT_EQ(screens.back().payload.at("max"), asked) << lines;
  }
  // `lines` is fine here, so the message shows that a missing tab is refused and not defaulted.
  EXPECT_EQ(message_of(call("GET", "/v1/read?lines=3")), "`tab` is required");
}

TEST_F(Endpoints, TimeoutQueryBounds) {
  // Whole numbers from zero up are held to 1..7200: 0 becomes 1 and 100000 becomes 7200. A
  // negative number, a fraction or a string counts as absent, so -5 gives the default of 600 and
  // not 1.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {{R"({})", 600},
                                                                    {R"({"timeoutSec":0})", 1},
                                                                    {R"({"timeoutSec":100000})", 7200},
                                                                    {R"({"timeoutSec":-5})", 600},
                                                                    {R"({"timeoutSec":10.5})", 600},
                                                                    {R"({"timeoutSec":"9"})", 600},
                                                                    {R"({"timeoutSec":42})", 42}};
  for (const auto& [body, secs] : cases)
    EXPECT_EQ(parse_timeout_query(bj::parse(body).as_object(), 600), secs) << body;
}

TEST_F(Endpoints, WaitDefaultsAndItsClampShowInTheTimeOut) {
  // The pane stays "working" throughout, so the wait can end only by running out of time.
  gw.add_pane(pane("s1", "alpha", "working"));
  const std::string reply = call("POST", "/v1/wait", R"({"tab":"alpha","timeoutSec":0})");
  EXPECT_EQ(status_of(reply), 504) << reply;
  EXPECT_EQ(type_of(reply), "timeout");
  // The body names no state, so "to be done" shows the default, and "1s" shows that a limit of 0
  // was raised to 1.
  EXPECT_TRUE(message_of(reply).starts_with("timed out after 1s waiting for 'alpha' to be done")) << reply;
}

struct StatusCase {
  std::string name;
  std::string method, target, body;
  int status;
  std::string type;
};

TEST_F(Endpoints, CoordinationFailuresMapToStatuses) {
  gw.add_pane(pane("s1", "alpha"));
  // "alp" fits both this name and "alpha", which makes the ambiguous case below a 400 rather than
  // a 404.
  gw.add_pane(pane("s2", "alpine"));
  // A pane waiting on a question takes no prompt, and the caller gets 409.
  gw.add_pane(pane("s3", "asking", "waiting"));
  // The name quoted at the start of a message never decides its status.
  gw.add_pane(pane("s4", "build timed out", "waiting"));
  // The `when` row has neither tab nor text, so its answer also shows that `when` is checked
  // before them. The task of two spaces counts as empty.
  const std::vector<StatusCase> cases = {
      {"missing tab", "GET", "/v1/result?tab=nobody", "", 404, "not_found"},
      {"ambiguous", "GET", "/v1/read?tab=alp", "", 400, "invalid_request_error"},
      {"unknown state", "POST", "/v1/wait", R"({"tab":"alpha","state":"sleepy"})", 400,
       "invalid_request_error"},
      {"not ready", "POST", "/v1/prompt", R"({"tab":"asking","text":"1"})", 409, "busy"},
      {"not ready by a name", "POST", "/v1/prompt", R"({"tab":"build timed out","text":"1"})", 409, "busy"},
      {"bad when first", "POST", "/v1/prompt", R"({"when":"later"})", 400, "invalid_request_error"},
      {"body not JSON", "POST", "/v1/ask", "{", 400, "invalid_request_error"},
      {"body not an object", "POST", "/v1/ask", "[]", 400, "invalid_request_error"},
      {"empty task", "POST", "/v1/ask", R"({"tab":"alpha","task":"  "})", 400, "invalid_request_error"},
  };
  for (const auto& c : cases) {
    const std::string reply = call(c.method, c.target, c.body);
    EXPECT_EQ(status_of(reply), c.status) << c.name << ": " << reply;
    EXPECT_EQ(type_of(reply), c.type) << c.name;
  }
  EXPECT_EQ(message_of(call("POST", "/v1/prompt", R"({"when":"later"})")),
            "`when` is one of: now, ready, done");
  // An empty body goes through the JSON parser and fails there; it is not taken as an empty
  // object.
  EXPECT_TRUE(message_of(call("POST", "/v1/ask", "")).starts_with("invalid JSON: "));

  // Switched off last, since the calls above need coordination. The listener keeps running and
  // answers 503 itself, so the client gets a reason instead of a refused connection.
  gw.coord->enabled = false;
  const std::string off = call("GET", "/v1/tabs");
  EXPECT_EQ(status_of(off), 503);
  EXPECT_EQ(type_of(off), "unavailable");
  EXPECT_EQ(message_of(off), "agent coordination is off — enable it in Corvella → Settings");
}

TEST(GatewayStatusRule, TableOrderAndLeadingNames) {
  // Several messages would fit more than one rule, so the rows fix which one wins. The first
  // quotes a name holding "timed out" but gets 409 from the words after the quotes; the last says
  // both "Closed" and "waiting" and gets 404. Text that fits no rule becomes 502.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"'build timed out' is not ready for a prompt: busy", 409, "busy"},
      {"'x' has not answered 'y' yet — it is working", 409, "busy"},
      {"no answer — the approval prompt in Corvella went unanswered for 300s (…)", 504, "timeout"},
      {"something else entirely", 502, "agent_error"},
      {"that caller id is reserved", 403, "refused"},
      {"'spawn' is not available over the HTTP gateway", 403, "refused"},
      {"Pane Closed — it is waiting on a question (…)", 404, "not_found"},
  };
  for (const auto& [message, status, type] : cases) {
    const auto r = coord_error_status(bj::object{{"ok", false}, {"error", message}});
    EXPECT_EQ(r.status, status) << message;
    EXPECT_EQ(r.body.at("error").at("type").as_string(), type) << message;
    // The quoted name is skipped only when choosing the status; the client still gets the message
    // whole.
    EXPECT_EQ(r.body.at("error").at("message").as_string(), message);
  }
  // An `error` that is not a string is replaced by "failed", while the stage is still copied into
  // the reply. The comparison is of JSON values, so key order does not matter.
  const auto no_text = coord_error_status(bj::object{{"ok", false}, {"error", 5}, {"stage", "typed"}});
  EXPECT_EQ(no_text.body,
            bj::parse(R"({"error":{"message":"failed","stage":"typed","type":"agent_error"}})"));
}

TEST(GatewayDeliveredRule, StagesThatReachedTheTab) {
  // A failure at one of these stages came after the text was handed over, so a repeat could make
  // the tab do the work twice.
  for (const char* stage : {"wait", "typed", "queued", "result", "started", "submitted"})
    EXPECT_TRUE(delivered(bj::object{{"ok", false}, {"stage", stage}})) << stage;
  // The match is exact and case-sensitive. "prompt" is the stage of a refusal at the approval
  // card, where nothing has been typed.
  for (const char* stage : {"", "prompt", "Typed"})
    EXPECT_FALSE(delivered(bj::object{{"ok", false}, {"stage", stage}})) << stage;
  // Either flag is enough without a stage: `typed` on a failure, or `ok` by itself.
  EXPECT_TRUE(delivered(bj::object{{"ok", false}, {"typed", true}}));
  EXPECT_TRUE(delivered(bj::object{{"ok", true}}));
}

TEST_F(Endpoints, APromptThatReachedTheTabIsNotToBeRetried) {
  gw.add_pane(pane("s1", "alpha"));
  const std::string ok = call("POST", "/v1/prompt", R"({"tab":"alpha","text":"go"})");
  EXPECT_EQ(json_of(ok), bj::parse(R"({"ok":true,"queued":false,"stage":"submitted","tab":"alpha"})"));
  // The line breaks on both sides make this match a complete header line and not text inside the
  // body.
  EXPECT_NE(ok.find("\r\nx-should-retry: false\r\n"), std::string::npos) << ok;
  // The carriage return is the Enter that submits the prompt; the request did not contain it.
  EXPECT_EQ(gw.env->typed.at("s1"), "go\r");

  // Typed, but its Enter was lost: an error, and still no retry.
  gw.env->close_after_text = "s1";
  const std::string cut = call("POST", "/v1/prompt", R"({"tab":"alpha","text":"again"})");
  EXPECT_EQ(status_of(cut), 502) << cut;
  EXPECT_NE(cut.find("\r\nx-should-retry: false\r\n"), std::string::npos) << cut;

  // Refused before typing: the client may try again.
  gw.env->close_after_text.reset();
  gw.decision = "deny";
  const std::string refused = call("POST", "/v1/ask", R"({"tab":"alpha","task":"x"})");
  EXPECT_EQ(status_of(refused), 403) << refused;
  EXPECT_EQ(type_of(refused), "refused");
  // "prompt" is not among the delivered stages, which is why the header is absent below.
  EXPECT_EQ(json_of(refused).at("error").at("stage"), "prompt");
  // Looks for the bare name, so the header is ruled out with whatever value.
  EXPECT_EQ(refused.find("x-should-retry"), std::string::npos);
}

TEST_F(Endpoints, AnAskThatTimedOutAfterTypingCarriesItsStage) {
  gw.add_pane(pane("s1", "alpha"));
  // Nothing reports the pane as working or done after the task is typed, so the ask runs out of
  // time in its wait.
  const std::string reply = call("POST", "/v1/ask", R"({"tab":"alpha","task":"x","timeoutSec":0})");
  EXPECT_EQ(status_of(reply), 504) << reply;
  // A timeout alone does not tell the client whether to retry. The "wait" stage says that the task
  // had gone in, and the typed text below confirms it.
  EXPECT_EQ(json_of(reply).at("error").at("stage"), "wait");
  EXPECT_NE(reply.find("\r\nx-should-retry: false\r\n"), std::string::npos);
  EXPECT_EQ(gw.env->typed.at("s1"), "x\r");
}

TEST_F(Endpoints, GatewayApprovalFlags) {
  gw.add_pane(pane("s1", "alpha"));
  gw.decision.reset();  // nobody answers a card
  const auto prompt = [&] { return status_of(call("POST", "/v1/prompt", R"({"tab":"alpha","text":"go"})")); };
  EXPECT_EQ(prompt(), 504) << "an unanswered card";
  // Kept as a baseline: an equal count later proves that a prompt went through without raising a
  // card.
  const std::size_t cards = gw.env->events_named("coord-approve").size();
  ASSERT_GE(cards, 1u);
  EXPECT_EQ(gw.env->events_named("coord-approve").back().payload.at("caller"), "gateway");

  // "noAsk" on the configure call lets the gateway through without a card,
  // and leaves the running listener as it is.
  EXPECT_TRUE(gw.configure(true, gw.port, true).running);
  EXPECT_TRUE(gw.coord->gatewayForever.load());
  EXPECT_EQ(prompt(), 200);
  EXPECT_EQ(gw.env->events_named("coord-approve").size(), cards);
  EXPECT_FALSE(gw.configure(false, gw.port, false).running);
  EXPECT_FALSE(gw.coord->gatewayForever.load()) << "stored also when switching off";
  // Starts the listener again with "noAsk" off, so that the next prompt needs a card and the
  // decision below is put to use.
  ASSERT_TRUE(gw.configure(true, gw.port, false).running);

  // "session" on a gateway card sets only the gateway's session flag.
  gw.decision = "session";
  EXPECT_EQ(prompt(), 200);
  EXPECT_TRUE(gw.coord->gatewaySession.load());
  // The general flag must stay off, or a click meant for HTTP callers would let others through as
  // well.
  EXPECT_FALSE(gw.coord->sessionAllow.load());
  // With nobody answering again, the 200 below can come only from the stored session flag.
  gw.decision.reset();
  EXPECT_EQ(prompt(), 200);

  // "forever" on a gateway card sets the gateway's flag, not the general one.
  gw.coord->gatewaySession = false;
  gw.decision = "forever";
  EXPECT_EQ(prompt(), 200);
  EXPECT_TRUE(gw.coord->gatewayForever.load());
  EXPECT_FALSE(gw.coord->autoApprove.load());
}

// A client that hangs up while its card is open takes the card back: the
// window is told to drop it, and an Allow that lands later types nothing.
TEST(GatewayHangUp, AnAbandonedRequestIsWithdrawnAndNothingIsTyped) {
  coord::CoordTimings timings = coord::testing::quick_timings();
  timings.approval_wait = std::chrono::minutes(5);  // the card stays until the client leaves
  ServedGateway gw({}, timings);
  // Declared after the gateway and so destroyed before it, while the coordination object it was
  // built from still exists.
  const coord::testing::DropCards drop{*gw.coord};
  ASSERT_TRUE(gw.start().running);
  gw.add_pane(coord::testing::report("s1", "alpha"));
  gw.decision.reset();  // nobody clicks while the client is there

  // A plain socket instead of `gw.send`, because the test has to close it while the request is
  // still open.
  const int fd = connect_to(gw.port);
  ASSERT_GE(fd, 0);
  send_all(fd, request("POST", "/v1/prompt", R"({"tab":"alpha","text":"rm -rf build"})"));
  // The hang-up must come after the card is up, otherwise there would be no card to withdraw.
  ASSERT_TRUE(corvella::testing::eventually([&] { return !gw.env->events_named("coord-approve").empty(); }));
  // The id ties the later withdrawal to this very card.
  const std::string id(gw.env->events_named("coord-approve").at(0).payload.at("reqId").as_string());
  ::close(fd);

  // Polled, because the gateway notices the closed socket on its own time.
  ASSERT_TRUE(corvella::testing::eventually([&] {
    for (const auto& e : gw.env->events_named("coord-approve-withdrawn"))
      if (e.payload.at("reqId").as_string() == id) return true;
    return false;
  })) << "the card is withdrawn when its client hangs up";
  // Plays the late click on Allow; false means that no request took it.
  EXPECT_FALSE(gw.coord->approved(id, "allow")) << "nothing waits for the card any more";
  // The request has ended (its activity is recorded) without typing.
  ASSERT_TRUE(corvella::testing::eventually([&] { return !gw.env->events_named("coord-activity").empty(); }));
  const auto activity = gw.env->events_named("coord-activity").at(0).payload;
  EXPECT_EQ(activity.at("ok"), false);
  EXPECT_FALSE(gw.env->typed.contains("s1"));
  EXPECT_TRUE(gw.env->events_named("coord-approve-lapsed").empty()) << "withdrawn, not lapsed";
}

TEST_F(Endpoints, ChatCompletionAsksTheTabNamedAsTheModel) {
  auto t = pane("s1", "alpha");
  t.agentSession = "conv";
  gw.add_pane(t);
  // Echoes the prompt it is asked about, so the completion's text shows which prompt the reply was
  // looked up for.
  gw.env->replies = [](const agents::SincePromptRequest& r) -> coord::ReplyRead {
    return std::optional<std::string>("answer to " + r.prompt.value_or("?"));
  };
  // Plays the window: it waits until the prompt is announced, then reports the pane as working and
  // then as done, which lets the ask finish. The thread uses `t` and the gateway by reference; it
  // is declared after both, so it is joined before they go away.
  std::jthread window([&] {
    while (gw.env->events_named("coord-prompted").empty()) std::this_thread::yield();
    auto busy = t;
    busy.agentState = "working";
    gw.add_pane(busy);
    busy.agentState = "done";
    gw.add_pane(busy);
  });
  // The model name is trimmed. Text parts are taken with or without a `type`, the image part is
  // dropped, and the assistant message that follows is passed over in favour of the last user
  // message.
  const std::string reply = call(
      "POST", "/v1/chat/completions",
      R"({"model":" alpha ","messages":[{"role":"user","content":[{"type":"text","text":"two"},{"type":"image_url","image_url":{}},{"text":"parts"}]},{"role":"assistant","content":"no"}]})");
  ASSERT_EQ(status_of(reply), 200) << reply;
  const bj::value c = json_of(reply);
  EXPECT_TRUE(std::string(c.at("id").as_string()).starts_with("chatcmpl-"));
  // The prefix "chatcmpl-" is 9 characters long and 32 more follow it.
  EXPECT_EQ(c.at("id").as_string().size(), 9u + 32u);
  EXPECT_EQ(c.at("object"), "chat.completion");
  EXPECT_EQ(c.at("model"), "alpha");
  EXPECT_EQ(
      c.at("choices").at(0).at("message"),
      bj::parse(R"({"role":"assistant","content":"answer to two parts"})"));  // the prompt as remembered
  EXPECT_EQ(c.at("choices").at(0).at("finish_reason"), "stop");
  // The parts are joined by a line break when typed, although the prompt is remembered with a
  // space in its place.
  EXPECT_EQ(gw.env->typed.at("s1"), "two\nparts\r");
  EXPECT_NE(reply.find("\r\nx-should-retry: false\r\n"), std::string::npos);
}

TEST(GatewayChatTimeLimit, AlsoBoundsTheWaitForAnAgent) {
  // Without the limit this waits the ready wait's hour and the case times out.
  auto timings = coord::testing::quick_timings();
  timings.ready_wait = std::chrono::hours(1);
  ServedGateway gw({}, timings);
  const coord::testing::DropCards drop{*gw.coord};
  ASSERT_TRUE(gw.start().running);
  // A pane without an agent cannot take the prompt, so the request waits for one until its own 3
  // seconds are over.
  gw.add_pane(coord::testing::report("s1", "shell", "idle", false));
  const std::string reply =
      gw.send(request("POST", "/v1/chat/completions",
                      R"({"model":"shell","timeout":3,"messages":[{"role":"user","content":"x"}]})"));
  // Running out while waiting for an agent is 409 and not 504, as nothing was sent to the tab.
  EXPECT_EQ(status_of(reply), 409) << reply;
  EXPECT_NE(message_of(reply).find("(as long as this command waits"), std::string::npos) << reply;
  EXPECT_FALSE(gw.env->typed.contains("s1"));
}

TEST_F(Endpoints, StreamingIsRefusedBeforeTheModelIsLookedAt) {
  // The body also lacks a model and a user message; the answer about streaming shows that `stream`
  // is checked first.
  const std::string reply = call("POST", "/v1/chat/completions", R"({"stream":true,"messages":[]})");
  EXPECT_EQ(status_of(reply), 400);
  EXPECT_EQ(message_of(reply), "streaming not supported");
}

TEST(GatewayChatRequest, ParsingStopsAtTheFirstFault) {
  // Roles are matched by exact case, so "User" is not a user message. In the last row an earlier
  // message has text, yet the blank last one decides.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"stream":true})", "streaming not supported"},
      {R"({"model":"  "})", "`model` must name a tab (GET /v1/models lists them)"},
      {R"({"model":"a","messages":{}})", "`messages` must be an array"},
      {R"({"model":"a","messages":[]})", "no `user` message to send"},
      {R"({"model":"a","messages":[{"role":"User","content":"x"}]})", "no `user` message to send"},
      {R"({"model":"a","messages":[{"role":"user","content":"x"},{"role":"user","content":"  "}]})",
       "the last `user` message has no text"},
  };
  for (const auto& [body, message] : refused) {
    const auto r = parse_chat_request(bj::parse(body).as_object());
    // Fatal, because `error()` must not be read from a result that holds a value.
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), message);
  }
  const auto ok = parse_chat_request(
      bj::parse(R"({"stream":false,"model":"a","messages":[{"role":"user","content":" hi "}]})").as_object());
  ASSERT_TRUE(ok);
  // Blank text is refused, but text that passes keeps its outer spaces.
  EXPECT_EQ(ok->text, " hi ");
}

TEST(GatewayChatRequest, TimeLimits) {
  // `timeout` may be a fraction and is rounded up, 90.5 to 91, then held to 1..7200, so -3 gives
  // 1. If it is not a number, `timeoutSec` is used; that one must be whole, so 1.5 and null give
  // the default of 540.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {R"({})", 540},
      {R"({"timeout":0.2})", 1},
      {R"({"timeout":90.5})", 91},
      {R"({"timeout":99999})", 7200},
      {R"({"timeout":-3})", 1},
      {R"({"timeout":"5","timeoutSec":30})", 30},
      {R"({"timeoutSec":0})", 1},
      {R"({"timeoutSec":1.5})", 540},
      {R"({"timeoutSec":null})", 540},
  };
  for (const auto& [body, secs] : cases)
    EXPECT_EQ(chat_time_limit(bj::parse(body).as_object()), secs) << body;
}

}  // namespace
}  // namespace corvella::gateway
