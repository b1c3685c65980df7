/*
 * Runs hand-built session logs through the transcript reader and compares the turns that come out.
 * Most cases pass text straight to read_conversation, which has to recognise several record
 * shapes, drop noise, join neighbouring turns of one role and apply the edits that some records
 * make to earlier ones. The read_conversation_log tests put files under a temporary home, because
 * that function takes a path and adds a location check and a size limit before the same parsing.
 * The last test turns messages back into JSON.
 */
#include "agents/transcript.hpp"
#include "common/json.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::TempHome;
using Turns = std::vector<ConversationMessage>;

// U and A build the expected turns, so a row in the table fails on a wrong role as well as on
// wrong text.
ConversationMessage U(std::string t) {
  return {"user", std::move(t)};
}
ConversationMessage A(std::string t) {
  return {"assistant", std::move(t)};
}

// content_json is pasted in as it stands, so a caller passes a finished JSON value with its own
// quotes: "\"hi\"" becomes "content":"hi", and an array goes in unquoted. The newline at the end
// lets calls be concatenated into a log, and the crlf row relies on it being the last byte.
std::string claude(std::string_view type, std::string_view content_json) {
  return "{\"type\":\"" + std::string(type) + "\",\"message\":{\"content\":" + std::string(content_json) +
         "}}\n";
}

// Joined turns are separated by a blank line, and records that yield no text vanish without a
// trace. In the orderIds row, m1, m2, m3 are reordered by [m3, m1, nope]: the unlisted m2 stays in
// front, the unknown id is ignored, and the two user messages, now neighbours, merge into
// "three\n\none". In the rewind row the named record m2 goes too, together with what follows it,
// so only "one" is left.
TEST(ReadConversation, Cases) {
  const struct {
    const char* name;
    std::string text;
    Turns turns;
  } cases[] = {
      {"empty", "", {}},
      {"unparsable", "not json\n{broken\n[1,2]\n{}\n", {}},
      {"claude turns and joining",
       claude("user", "\"  hello \"") + claude("assistant", "\"A\"") +
           claude("assistant", "[{\"type\":\"text\",\"text\":\"B\"}]"),
       {U("hello"), A("A\n\nB")}},
      {"claude noise and meta",
       claude("user", "\"[Request interrupted by user]\"") + claude("user", "\"<command-name>\"") +
           claude("user", "\"  Caveat: x\"") +
           "{\"type\":\"user\",\"isMeta\":true,\"message\":{\"content\":\"meta\"}}\n" +
           claude("assistant", "\"<b>kept</b>\""),
       {A("<b>kept</b>")}},
      {"tool results are no turn",
       claude("user", "[{\"type\":\"tool_result\",\"content\":\"x\",\"text\":\"no\"}]"),
       {}},
      {"first text-like item decides",
       claude("user", "[{\"type\":\"text\",\"text\":\"\"},{\"type\":\"text\",\"text\":\"second\"}]"),
       {}},
      {"untyped item counts", claude("user", "[{\"text\":\"plain\"}]"), {U("plain")}},
      {"crlf lines",
       claude("user", "\"hi\"").replace(claude("user", "\"hi\"").size() - 1, 1, "\r\n"),
       {U("hi")}},
      {"codex both forms merge",
       "{\"type\":\"session_meta\",\"payload\":{\"id\":\"x\"}}\n"
       "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"user\",\"content\":[{"
       "\"type\":\"input_text\",\"text\":\"do it\"}]}}\n"
       "{\"type\":\"response_item\",\"payload\":{\"type\":\"message\",\"role\":\"assistant\",\"content\":[{"
       "\"type\":\"output_text\",\"text\":\"done\"}]}}\n"
       "{\"type\":\"event_msg\",\"payload\":{\"type\":\"agent_message\",\"message\":\"done\"}}\n"
       "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":\"next\"}}\n",
       {U("do it"), A("done\n\ndone"), U("next")}},
      {"gemini rewind",
       "{\"id\":\"m1\",\"type\":\"user\",\"content\":\"one\"}\n{\"id\":\"m2\",\"type\":\"gemini\","
       "\"content\":\"two\"}\n"
       "{\"id\":\"m3\",\"type\":\"user\",\"content\":\"three\"}\n{\"$rewindTo\":\"m2\"}\n",
       {U("one")}},
      {"gemini rewind to unknown id empties",
       "{\"id\":\"m1\",\"type\":\"user\",\"content\":\"one\"}\n{\"$rewindTo\":\"zz\"}\n",
       {}},
      {"gemini patch orderIds",
       "{\"sessionId\":\"s\",\"projectHash\":\"h\",\"messages\":[{\"id\":\"m1\",\"type\":\"user\","
       "\"content\":\"one\"},"
       "{\"id\":\"m2\",\"type\":\"gemini\",\"content\":\"two\"},{\"id\":\"m3\",\"type\":\"user\",\"content\":"
       "\"three\"}]}\n"
       "{\"$patch\":{\"orderIds\":[\"m3\",\"m1\",\"nope\"]}}\n",
       {A("two"), U("three\n\none")}},
      {"gemini patch updates and removeIds",
       "{\"id\":\"m1\",\"type\":\"user\",\"content\":\"one\"}\n{\"id\":\"m2\",\"type\":\"gemini\","
       "\"content\":\"two\"}\n"
       "{\"$patch\":{\"id\":\"m1\",\"content\":\"ONE\",\"updates\":[{\"id\":\"m2\",\"content\":[{\"text\":"
       "\"TWO\"}]},"
       "{\"id\":\"m9\",\"content\":\"new\"}],\"removeIds\":[\"m1\",5]}}\n",
       {A("TWO")}},
      {"gemini set without ids shares the line id",
       "{\"id\":\"m0\",\"type\":\"user\",\"content\":\"gone\"}\n"
       "{\"$set\":{\"messages\":[{\"type\":\"user\",\"content\":\"first\"},{\"type\":\"user\",\"content\":"
       "\"second\"}]}}\n",
       {U("second")}},
      {"gemini push and foreign type removes",
       "{\"id\":\"m1\",\"type\":\"user\",\"content\":\"one\"}\n"
       "{\"$push\":{\"messages\":[{\"id\":\"m2\",\"type\":\"gemini\",\"content\":\"two\"}]}}\n"
       "{\"id\":\"m1\",\"type\":\"info\",\"content\":\"x\"}\n",
       {A("two")}},
      {"gemini after claude whatever the order",
       "{\"id\":\"g1\",\"type\":\"user\",\"content\":\"gemini first\"}\n" + claude("assistant", "\"claude\""),
       {A("claude"), U("gemini first")}},
      {"meta user line may be a gemini record",
       "{\"type\":\"user\",\"isMeta\":true,\"message\":{},\"$rewindTo\":\"m1\"}\n",
       {}},
  };
  // EXPECT, not ASSERT, so one failing row does not hide the rows after it; the name tells which
  // one failed.
  for (const auto& c : cases) EXPECT_EQ(read_conversation(c.text), c.turns) << c.name;
}

TEST(ReadConversation, KeepsTheLast80Turns) {
  std::string text;
  // Roles must alternate here. Two neighbours with the same role would be joined into one turn,
  // and the log would no longer hold 100 turns.
  for (int i = 0; i < 100; ++i)
    text += claude(i % 2 ? "assistant" : "user", "\"t" + std::to_string(i) + "\"");
  const auto turns = read_conversation(text);
  // Stops the test on a wrong count, since front() and back() need a vector that is not empty.
  ASSERT_EQ(turns.size(), 80u);
  // 100 turns less the 80 kept leaves t0 to t19 dropped, so the first one kept is t20.
  EXPECT_EQ(turns.front().text, "t20");
  EXPECT_EQ(turns.back().text, "t99");
}

TEST(ReadConversationLog, ReadsAtMostTheTail) {
  TempHome home;
  // Kept apart because its length is needed to work out the filler below.
  const std::string line = claude("user", "\"tail\"");
  // Exactly 262,144 bytes: read whole, so the first line counts.
  std::string whole = claude("user", "\"head\"");
  // The filler is blank lines, which yield no turn, so "head" and "tail" end up as neighbours and
  // join. whole.size() is still the length of the head line when the filler is measured. Both
  // lines together must stay shorter than the limit, or the unsigned subtraction would wrap.
  whole += std::string(kTranscriptTailBytes - whole.size() - line.size(), '\n') + line;
  ASSERT_EQ(whole.size(), kTranscriptTailBytes);
  const auto f = home.write(".claude/projects/-p/whole-0001.jsonl", whole);
  EXPECT_EQ(read_conversation_log(home.path(), f.string()).value(), (Turns{U("head\n\ntail")}));

  // One byte more: reading starts at the second byte, and the cut first line goes.
  const auto g = home.write(".claude/projects/-p/long-0001.jsonl", "\n" + whole);
  // The last 262,144 bytes are exactly the text of the first file, so the head line is complete
  // inside the window. It is dropped all the same: once reading starts past the beginning of a
  // file, the first line of the window does not count.
  EXPECT_EQ(read_conversation_log(home.path(), g.string()).value(), (Turns{U("tail")}));
}

TEST(ReadConversationLog, GuardAndErrors) {
  TempHome home;
  // The content is a valid user line, so the error can only come from where the file lies:
  // directly in the home directory.
  const auto outside = home.write("notes.jsonl", claude("user", "\"x\""));
  EXPECT_EQ(read_conversation_log(home.path(), outside.string()).error(),
            "path outside agent session stores");
  // This path passes the location check, so the bytes reach the parser. Lines that cannot be read
  // give an empty list, not an error.
  const auto bad = home.write(".codex/sessions/bad.jsonl", "\xFF\xFE garbage\n");
  EXPECT_EQ(read_conversation_log(home.path(), bad.string()).value(), Turns{});
}

// Comparing the serialised text also pins the key order, role before text, and the escaping of the
// quote inside a"b.
TEST(MessagesJson, ShapeAndOrder) {
  EXPECT_EQ(json::to_string(messages_to_json({U("a\"b"), A("c")})),
            R"([{"role":"user","text":"a\"b"},{"role":"assistant","text":"c"}])");
}

}  // namespace
}  // namespace corvella::agents
