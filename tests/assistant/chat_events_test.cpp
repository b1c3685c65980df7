// A chat's output as events, its end, and the person's messages into it,
// with the fake agent program as a real child.

#include "assistant/stream.hpp"
#include "chat_fixture.hpp"
#include "common/base64.hpp"

namespace corvella::assistant::testing {
namespace {

using ChatEvents = ChatFixture;

// A step that makes the fake print `text`. The line feed is the caller's to add, so a test can
// also leave a line unfinished.
bj::object out(std::string_view text) {
  return {{"out", text}};
}

// The payloads of `chat` without the chat id, as JSON values.
std::vector<bj::value> kinds(std::vector<bj::object> events) {
  std::vector<bj::value> out;
  for (auto& e : events) {
    // With the id gone, an expected list can serve chats whose names are made up in a loop. The
    // events came by value, so the caller's copy keeps its ids.
    e.erase("chatId");
    out.emplace_back(std::move(e));
  }
  return out;
}

// Expected events are compared as JSON values: the order of the lines counts, the order of keys
// within a line does not.
std::vector<bj::value> parsed(std::initializer_list<std::string_view> lines) {
  std::vector<bj::value> out;
  for (auto l : lines) out.push_back(bj::parse(l));
  return out;
}

TEST(AssistantStream, ALongDeltaComesInBoundedPiecesCutWhereCharactersStart) {
  // Every length around one and two bounds, ending in characters of every
  // UTF-8 length, so that a bound falls on each byte of each of them.
  for (std::string_view c : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    for (std::size_t bounds : {1, 2})
      for (std::size_t n = bounds * kMaxDeltaBytes - 8; n <= bounds * kMaxDeltaBytes + 1; ++n) {
        // The tail adds four characters after n plain bytes. With n 8 below the bound and a
        // one-byte character the text ends 4 bytes short of it; with a four-byte character it runs
        // 8 bytes past, so both the uncut and the cut text are met.
        std::string text(n, 'x');
        for (int i = 0; i < 4; ++i) text += c;
        bj::object delta{{"type", "text_delta"}, {"text", text}};
        bj::object line{{"type", "stream_event"},
                        {"event", {{"type", "content_block_delta"}, {"delta", delta}}}};
        double cost = 0;
        std::string joined;
        for (auto& item : parse_assistant_stream(cost, bj::serialize(line))) {
          const auto* d = std::get_if<DeltaItem>(&item);
          ASSERT_NE(d, nullptr);
          const std::string_view piece = d->text;
          EXPECT_LE(piece.size(), kMaxDeltaBytes) << c << " " << n;
          // Ends the test at once, since front() on an empty piece would be undefined.
          ASSERT_FALSE(piece.empty()) << c << " " << n;
          // A byte of the form 10xxxxxx continues a character. Cut after the first byte of E2 82
          // AC, the next piece would start with 82, and 0x82 & 0xC0 is 0x80.
          EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80) << c << " " << n;
          joined += piece;
        }
        // Bounded, well-cut pieces could still lose or repeat bytes; joining them shows that none
        // did.
        EXPECT_EQ(joined, text) << c << " " << n;
      }
}

TEST_F(ChatEvents, OutputLinesBecomeEventsInOrder) {
  // A delta whose "한" is cut between two writes.
  const std::string delta =
      R"j({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a한b"}}})j"
      "\n";
  // find() gives the first of the character's three bytes, so one more puts the cut right behind
  // that byte.
  const auto cut = delta.find("한") + 1;
  // The halves of the delta go as base64 because half a character is not valid UTF-8, which JSON
  // text has to be. The sleep lets the first half be read on its own. The lines after it that are
  // not JSON, not objects, blank, or of an unknown type or subtype yield no event, and neither
  // does the input_json_delta.
  steps(bj::array{
      out(R"j({"type":"system","subtype":"init","session_id":"s1","model":"m1","mcp_servers":[{"name":"corvella","status":"connected"}]})j"
          "\n"),
      bj::object{{"outB64", base64::encode(delta.substr(0, cut))}, {"sleep", 200}},
      bj::object{{"outB64", base64::encode(delta.substr(cut))}},
      out("not json\n[1,2]\n{\"type\":\"mystery\"}\n   \n\n{\"type\":\"system\",\"subtype\":\"other\"}\n"),
      out(R"j({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})j"
          "\n"),
      out(R"j({"type":"assistant","message":{"content":[{"type":"text","text":"crlf"},{"type":"thinking"},7]}})j"
          "\r\n"),
      out(R"j({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"mcp__corvella__list_tabs","input":{"a":1}},{"type":"tool_use","id":"t2","name":"mcp__corvella__"},{"type":"tool_use","id":"t3","name":"other","input":null}]}})j"
          "\n"),
      out(R"j({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":"yes","content":[{"type":"text","text":"a"},{"x":1},{"type":"text","text":"b"}]},{"type":"tool_result","tool_use_id":"t2","is_error":true,"content":{"n":1}},{"type":"tool_result","tool_use_id":"t3"}]}})j"
          "\n"),
      out(R"j({"type":"result","total_cost_usd":0.5,"session_id":"s1","result":"fine","usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":5,"output_tokens":7}})j"
          "\n"),
      out(R"j({"type":"result","total_cost_usd":0.75,"is_error":false,"usage":{"input_tokens":-3,"output_tokens":7.0}})j"
          "\n"),
      out(R"j({"type":"result","total_cost_usd":0.1,"is_error":true,"subtype":"error_max_turns"})j"
          "\n"),
      out(R"j({"type":"system","subtype":"init","session_id":"s2","model":"m2","mcp_servers":[]})j"
          "\n"),
      out(R"j({"type":"system","subtype":"init","session_id":"s3","model":"m3","mcp_servers":[{"name":"other"},{"name":"corvella","status":"pending"}]})j"
          "\n"),
      out(R"j({"type":"system","subtype":"init","session_id":"s4","model":"m4","mcp_servers":[{"name":"corvella","status":7}]})j"
          "\n"),
      out(R"j({"type":"system","subtype":"init","session_id":"s5"})j"
          "\n"),
      // The last line has no line feed.
      out(R"j({"type":"assistant","message":{"content":[{"type":"text","text":"end"}]}})j"),
      bj::object{{"exit", 0}},
  });
  // In the tool lines, the mcp__corvella__ prefix is taken off the name, which leaves t2 an empty
  // one. A missing input becomes {}, while an explicit null stays null.
  ASSERT_TRUE(start("chat-e"));
  // Only a boolean true in is_error makes a tool result fail, so t1 with "yes" is ok. Text items
  // are joined by a line feed and other items skipped; content that is a plain object is shown as
  // its JSON, and missing content as empty text.
  const auto got = kinds(until_closed("chat-e"));
  // The input tokens are 10 + 200 + 5 = 215. total_cost_usd is a running total, so each cost is
  // the step from the one before: 0.75 - 0.5 = 0.25. A total that falls, here to 0.1, counts whole
  // as a new beginning. The negative count and the 7.0, which is no integer, become 0.
  const auto want = parsed({
      R"j({"kind":"session","sessionId":"s1","model":"m1"})j",
      R"j({"kind":"delta","text":"a한b"})j",
      R"j({"kind":"text","text":"crlf"})j",
      R"j({"kind":"tool_use","id":"t1","name":"list_tabs","input":{"a":1}})j",
      R"j({"kind":"tool_use","id":"t2","name":"","input":{}})j",
      R"j({"kind":"tool_use","id":"t3","name":"other","input":null})j",
      R"j({"kind":"tool_result","id":"t1","ok":true,"text":"a\nb"})j",
      R"j({"kind":"tool_result","id":"t2","ok":false,"text":"{\"n\":1}"})j",
      R"j({"kind":"tool_result","id":"t3","ok":true,"text":""})j",
      R"j({"kind":"usage","costUsd":0.5,"totalUsd":0.5,"inputTokens":215,"outputTokens":7})j",
      R"j({"kind":"done","sessionId":"s1","isError":false,"result":"fine"})j",
      R"j({"kind":"usage","costUsd":0.25,"totalUsd":0.75,"inputTokens":0,"outputTokens":0})j",
      R"j({"kind":"done","sessionId":"","isError":false,"result":""})j",
      R"j({"kind":"usage","costUsd":0.1,"totalUsd":0.1,"inputTokens":0,"outputTokens":0})j",
      R"j({"kind":"done","sessionId":"","isError":true,"result":"error_max_turns"})j",
      R"j({"kind":"session","sessionId":"s2","model":"m2"})j",
      R"j({"kind":"error","message":"Corvella tools did not connect (not started)"})j",
      R"j({"kind":"session","sessionId":"s3","model":"m3"})j",
      R"j({"kind":"error","message":"Corvella tools did not connect (pending)"})j",
      R"j({"kind":"session","sessionId":"s4","model":"m4"})j",
      R"j({"kind":"error","message":"Corvella tools did not connect (not started)"})j",
      R"j({"kind":"session","sessionId":"s5","model":""})j",
      R"j({"kind":"text","text":"end"})j",
      R"j({"kind":"closed","code":0})j",
  });
  // An init line that lists servers without a connected corvella gives an error after its session
  // event, with the status named if it is text and "not started" if not. s5 lists no servers at
  // all and gives no error. The last text shows that a line without a line feed still counts when
  // the output ends.
  EXPECT_EQ(got, want);
}

TEST_F(ChatEvents, HowAChatEnds) {
  std::string lines25;
  for (int i = 1; i <= 25; ++i) lines25 += "trace line " + std::to_string(i) + "\n";
  std::string last20;
  for (int i = 6; i <= 25; ++i)
    last20 += (i > 6 ? "\n" : "") + std::string("trace line ") + std::to_string(i);
  const std::string session_line = R"j({"type":"system","subtype":"init","session_id":"s"})j"
                                   "\n";
  struct Case {
    const char* name;
    bj::array steps;
    std::vector<bj::value> want;
    bool lingers = false;  // waits out a short end wait
  };
  // The unfinished JSON line of the crash yields no event, and the error comes before the closed
  // event. A death by signal is reported as 128 plus the signal's number, so SIGKILL, 9, gives
  // 137. Exit 0 brings no error whatever was on the error output. In the last case the error
  // output has to be drained even after a bad byte: a megabyte is more than a pipe holds by
  // default, and the program would hang before it printed its session line.
  const std::vector<Case> cases = {
      {"crash mid-line after 25 error lines",
       {out(session_line), out("{\"type\":\"assi"), bj::object{{"err", lines25}}, bj::object{{"exit", 3}}},
       {bj::parse(R"j({"kind":"session","sessionId":"s","model":""})j"),
        bj::object{{"kind", "error"}, {"message", last20}}, bj::parse(R"j({"kind":"closed","code":3})j")}},
      {"silent exit 3",
       {bj::object{{"exit", 3}}},
       parsed(
           {R"j({"kind":"error","message":"claude exited (Some(3))"})j", R"j({"kind":"closed","code":3})j"})},
      {"killed by a signal",
       {bj::object{{"kill", "SIGKILL"}}},
       parsed({R"j({"kind":"error","message":"claude exited (Some(137))"})j",
               R"j({"kind":"closed","code":137})j"})},
      {"exit 0 with warnings",
       {out(session_line), bj::object{{"err", "warning: something\n"}}, bj::object{{"exit", 0}}},
       parsed({R"j({"kind":"session","sessionId":"s","model":""})j", R"j({"kind":"closed","code":0})j"})},
      {"output closed, program lingers",
       {out(session_line), bj::object{{"closeStdout", true}}},
       parsed({R"j({"kind":"session","sessionId":"s","model":""})j", R"j({"kind":"closed","code":null})j"}),
       true},
      {"an error line longer than what is kept of it",
       {bj::object{{"errBytes", 10000}}, bj::object{{"err", "\nlast\n"}}, bj::object{{"exit", 2}}},
       {bj::object{{"kind", "error"}, {"message", std::string(4096, 'e') + "\nlast"}},
        bj::parse(R"j({"kind":"closed","code":2})j")}},
      {"a bad error byte is shown replaced",
       {bj::object{{"errB64", base64::encode("bad \xff byte\n")}}, bj::object{{"exit", 1}}},
       parsed({R"j({"kind":"error","message":"bad \ufffd byte"})j", R"j({"kind":"closed","code":1})j"})},
      {"a bad error byte, then a megabyte more",
       {bj::object{{"errB64", base64::encode("bad \xff byte\n")}}, bj::object{{"errBytes", 1 << 20}},
        out(session_line), bj::object{{"exit", 0}}},
       parsed({R"j({"kind":"session","sessionId":"s","model":""})j", R"j({"kind":"closed","code":0})j"})},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    steps(c.steps);
    // Only the lingering program is meant to run into this wait, so only it gets a short one. For
    // the others a short wait could pass on a loaded machine and turn their exit code into null.
    limits().end_wait =
        c.lingers ? std::chrono::milliseconds(500) : std::chrono::milliseconds(corvella::testing::kPatience);
    // The sink keeps the events of earlier cases, so a repeated id would make until_closed return
    // at once on an old closed event.
    const std::string chat = "chat-end" + std::to_string(n++);
    ASSERT_TRUE(start(chat));
    EXPECT_EQ(kinds(until_closed(chat)), c.want);
    // Checked without waiting: the chat's record has to be gone by the time its closed event can
    // be seen.
    EXPECT_TRUE(state->chats.with([&](auto& chats) { return !chats.contains(chat); }));
    EXPECT_EQ(send(chat, "x").error(), "this chat is not running");
  }
}

TEST_F(ChatEvents, LongLinesAreWholeUpToTheCapAndSkippedBeyondIt) {
  // The 10 MiB delta is below the cap and must arrive whole; the 40 MiB line is over it. The text
  // after them shows that reading picks up again at the next line.
  steps(bj::array{bj::object{{"delta", 10 << 20}}, bj::object{{"junkLine", 40 << 20}},
                  out(R"j({"type":"assistant","message":{"content":[{"type":"text","text":"after"}]}})j"
                      "\n"),
                  bj::object{{"exit", 0}}});
  ASSERT_TRUE(start("chat-long"));
  auto got = until_closed("chat-long");
  // The long line's text whole, in pieces the page reads a few at a time.
  std::string text;
  // Takes off only the deltas at the front, so any that came after the skipped line would stay and
  // upset the count of three below.
  while (!got.empty() && got.front().at("kind") == "delta") {
    EXPECT_LE(got.front().at("text").as_string().size(), kMaxDeltaBytes);
    text += got.front().at("text").as_string();
    got.erase(got.begin());
  }
  EXPECT_EQ(text, std::string(std::size_t{10} << 20, 'x'));
  // Ends the test here if the count is off, since the indexes below need all three.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].at("kind"), "error");
  EXPECT_EQ(got[0].at("message"), "claude wrote an output line over 32 MiB; it was skipped");
  EXPECT_EQ(got[1], bj::parse(R"j({"chatId":"chat-long","kind":"text","text":"after"})j"));
  EXPECT_EQ(got[2].at("code"), 0);
}

TEST_F(ChatEvents, MessagesReachTheProgramAsOneLineEach) {
  steps(bj::array{bj::object{{"readForever", true}}});
  ASSERT_TRUE(start("chat-in"));
  // An empty message is sent like any other and not dropped.
  ASSERT_TRUE(send("chat-in", ""));
  ASSERT_TRUE(send("chat-in", "two\nlines \"quoted\" 한"));
  wait_log("input", 2);
  // The log holds the input as base64, so the bytes are compared exactly: the keys in sorted order
  // and one line feed at the end. The line feed inside the second message must stay escaped, or
  // the program would read two broken lines.
  const auto inputs = log_with("input");
  EXPECT_EQ(*base64::decode(inputs[0].at("input").as_string()),
            R"j({"message":{"content":[{"text":"","type":"text"}],"role":"user"},"type":"user"})j"
            "\n");
  EXPECT_EQ(
      *base64::decode(inputs[1].at("input").as_string()),
      R"j({"message":{"content":[{"text":"two\nlines \"quoted\" 한","type":"text"}],"role":"user"},"type":"user"})j"
      "\n");
}

TEST_F(ChatEvents, AProgramThatStopsReadingFailsItsSendButNotOtherChats) {
  // Only the send into the deaf program waits out a short deadline: the
  // sends that must get through keep a minute, however loaded the machine.
  limits().send_wait = std::chrono::milliseconds(corvella::testing::kPatience);
  // A copy, because changing limits() would change the deps that the other sends share.
  auto quick = std::make_shared<AssistantDeps>(*deps());
  quick->limits.send_wait = std::chrono::milliseconds(300);
  // With no steps the fake stays up without reading its input, which is what makes this chat deaf.
  steps(bj::array{});
  ASSERT_TRUE(start("chat-deaf"));
  // The scenario file is shared by all chats. Rewritten before the first program has started, it
  // could give chat-deaf the steps that read.
  wait_log("argv");
  steps(bj::array{bj::object{{"readForever", true}}});
  ASSERT_TRUE(start("chat-ok"));
  wait_log("argv", 2);
  // 4 MiB is far more than a pipe holds by default, so the write must stall. It runs in the
  // background, so that the next send to chat-ok is made while this one may still be stuck.
  auto deaf = boost::asio::co_spawn(
      io_, assistant_send(state, quick, "chat-deaf", std::string(4 << 20, 'z')), boost::asio::use_future);
  EXPECT_TRUE(send("chat-ok", "hello"));
  const auto failed = deaf.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "claude is not reading its input");
  // This send has the fixture's long wait and must still fail with the same words: the chat does
  // not recover from the failed write.
  EXPECT_EQ(send("chat-deaf", "again").error(), "claude is not reading its input");
  // The failure stays with its own chat, even after it has been reported.
  EXPECT_TRUE(send("chat-ok", "still here"));
}

TEST_F(ChatEvents, StopEndsTheWholeTreeAndAnswersOnce) {
  steps(bj::array{bj::object{{"grandchild", true}}});
  ASSERT_TRUE(start("chat-s"));
  // Both process ids are taken from the log before the stop, while the tree is surely up. The
  // grandchild is checked on its own, since ending only the direct child would leave it running.
  const auto pid = wait_log("argv").at("pid").to_number<pid_t>();
  const auto grandchild = wait_log("grandchild").at("grandchild").to_number<pid_t>();
  stop("chat-s");
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
  EXPECT_TRUE(eventually([&] { return gone(grandchild); }));
  // Read without waiting, as the closed event must be out when stop() returns. The code is null
  // even though the program was ended from outside.
  EXPECT_EQ(kinds(events("chat-s")), parsed({R"j({"kind":"closed","code":null})j"}));
  EXPECT_EQ(send("chat-s", "x").error(), "this chat is not running");

  // A stop of a stopped or unknown chat answers quietly.
  stop("chat-s");
  stop("chat-unknown");
  // Still the one event from the first stop; the second adds no other closed.
  EXPECT_EQ(events("chat-s").size(), 1u);
  EXPECT_TRUE(events("chat-unknown").empty());

  // One that ended by itself has already said so.
  steps(bj::array{bj::object{{"exit", 0}}});
  ASSERT_TRUE(start("chat-x"));
  // Waits for the chat's own end first, so that the stop finds nothing to end and the event with
  // code 0 remains the only one.
  until_closed("chat-x");
  stop("chat-x");
  EXPECT_EQ(kinds(events("chat-x")), parsed({R"j({"kind":"closed","code":0})j"}));
}

TEST_F(ChatEvents, StopFailsTheChatsWaitingActions) {
  ASSERT_TRUE(start("chat-w"));
  // The actions are put into the pending map by hand, with no tool call behind them. The map holds
  // a copy of the slot and the test waits on its own, so the two must share one answer.
  common::AnswerSlot<ActionAnswer> slot(io_.get_executor());
  state->pending.with([&](auto& p) { p.emplace("as1", PendingAction{"chat-w", slot}); });
  common::AnswerSlot<ActionAnswer> other(io_.get_executor());
  state->pending.with([&](auto& p) { p.emplace("as2", PendingAction{"chat-v", other}); });
  stop("chat-w");
  // The stop has returned before anyone waits here, so the slot has to keep an answer for a waiter
  // that comes later.
  const auto answer = run(slot.wait_for(std::chrono::seconds(60), [] { return true; }));
  EXPECT_EQ(answer, std::optional<ActionAnswer>(ActionAnswer{false, "stopped"}));
  // as2 belongs to another chat id and stays: a stop picks its actions by chat.
  EXPECT_EQ(state->pending.with([](auto& p) { return p.size(); }), 1u);
}

}  // namespace
}  // namespace corvella::assistant::testing
