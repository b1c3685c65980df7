/*
 * Checks how bytes of a Claude log become usage records, both the values in a record and the
 * number of bytes reported as consumed. A test builds its input with line(), which wraps JSON
 * members in an object with a fixed timestamp, and mostly passes it to read_lines(), which runs
 * read_claude_usage on a fresh state. Tests about resuming call the reader directly, since they
 * must keep one state and one output vector across calls. The last test passes true as the first
 * argument and gets Codex records from the same entry point.
 */
#include "usage/dedup_key.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::usage {
namespace {

// Members without the outer braces, because line() places them first inside the object it builds.
constexpr const char* kTs = R"("timestamp":"2025-01-02T03:04:05Z")";
// The instant of kTs in milliseconds: 1735689600 s for the start of 2025, plus 86400 s for one
// day, plus 11045 s for 03:04:05.
constexpr std::int64_t kTsMs = 1735787045000;

// Each call starts with an empty state, so no shared text or other memory of an earlier input can
// affect the result. Pass consumed only where the byte count matters.
std::vector<UsageRecord> read_lines(const std::string& bytes, std::uint64_t* consumed = nullptr) {
  LogReaderState state;
  std::vector<UsageRecord> out;
  const auto n = read_claude_usage(false, bytes, state, out);
  if (consumed) *consumed = n;
  return out;
}

// The body is a non-empty list of JSON members without braces. The closing line feed is required,
// because the reader leaves an unfinished line unread.
std::string line(const std::string& body) {
  return "{" + std::string(kTs) + "," + body + "}\n";
}

TEST(ClaudeReader, TypicalAssistantLine) {
  const auto recs = read_lines(line(
      R"("cwd":"/w/app","requestId":"req_1","message":{"id":"msg_1","model":"claude-sonnet-4-5","content":[{"type":"text","text":"x"}],)"
      R"("usage":{"input_tokens":1000,"output_tokens":200,"cache_creation_input_tokens":30,"cache_read_input_tokens":40,"service_tier":"standard"}})"));
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  EXPECT_EQ(*r.model, "claude-sonnet-4-5");
  EXPECT_EQ(*r.project, "/w/app");
  EXPECT_EQ(r.ts_ms, kTsMs);
  EXPECT_EQ(r.input, 1000u);
  EXPECT_EQ(r.output, 200u);
  EXPECT_EQ(r.cache_write, 30u);
  EXPECT_EQ(r.cache_read, 40u);
  // usage_cost takes the cache write count before the cache read count, here 30 and then 40.
  EXPECT_DOUBLE_EQ(r.cost_usd, usage_cost("claude-sonnet-4-5", 1000, 200, 30, 40));
  EXPECT_EQ(r.dedup_key, usage_dedup_key(kClaude, {"msg_1", "req_1"}));
  EXPECT_EQ(r.agent, kClaude);
}

// Lines whose outcome differs between the two decoding tiers or between
// where usage, model and cost are taken from.
TEST(ClaudeReader, FieldResolutionCases) {
  // The expected input of 10 shows that this block was the one read; the competing blocks in the
  // cases carry 999 or 1 instead.
  const std::string u = R"({"input_tokens":10,"output_tokens":5})";
  const struct {
    const char* name;
    std::string text;
    // When false, the line must give no record, and the fields after it are not looked at.
    bool record;
    std::uint64_t input;
    // The expected model; "claude" is what the reader fills in when the line has no usable model
    // name.
    const char* model;
    double cost;  // < 0: priced from the table
  } cases[] = {
      {"usage in message wins over top level",
       line(R"("usage":{"input_tokens":999},"message":{"usage":)" + u + "}"), true, 10, "claude", -1},
      {"message without usage ignores top level", line(R"("usage":)" + u + R"(,"message":{"model":"m"})"),
       false, 0, "", 0},
      {"null message falls back to top level",
       line(R"("message":null,"model":"claude-opus-4-1","usage":)" + u), true, 10, "claude-opus-4-1", -1},
      {"top level without message", line(R"("usage":)" + u), true, 10, "claude", -1},
      {"positive costUSD kept", line(R"("costUSD":0.5,"message":{"model":"gpt-5","usage":)" + u + "}"), true,
       10, "gpt-5", 0.5},
      {"zero costUSD priced", line(R"("costUSD":0,"message":{"usage":)" + u + "}"), true, 10, "claude", -1},
      {"negative costUSD priced", line(R"("costUSD":-1,"message":{"usage":)" + u + "}"), true, 10, "claude",
       -1},
      {"empty model stays empty", line(R"("message":{"model":"","usage":)" + u + "}"), true, 10, "", -1},
      {"all counts zero", line(R"("message":{"usage":{"input_tokens":0}})"), false, 0, "", 0},
      {"fractional count: generic tier zeroes it",
       line(R"("message":{"usage":{"input_tokens":12.5,"output_tokens":7}})"), true, 0, "claude", -1},
      {"negative count: generic tier zeroes it",
       line(R"("message":{"usage":{"input_tokens":-3,"output_tokens":7}})"), true, 0, "claude", -1},
      {"duplicate usage key: last wins", line(R"("message":{"usage":{"input_tokens":1},"usage":)" + u + "}"),
       true, 10, "claude", -1},
      {"duplicate message: last wins, it has no usage",
       line(R"("message":{"usage":)" + u + R"(},"message":{"model":"x"})"), false, 0, "", 0},
      {"duplicate count key: last wins",
       line(R"("message":{"usage":{"input_tokens":1,"input_tokens":10,"output_tokens":5}})"), true, 10,
       "claude", -1},
      {"wrongly typed model: generic default", line(R"("message":{"model":7,"usage":)" + u + "}"), true, 10,
       "claude", -1},
      {"no timestamp", R"({"message":{"usage":)" + u + "}}\n", false, 0, "", 0},
      {"null timestamp", R"({"timestamp":null,"message":{"usage":)" + u + "}}\n", false, 0, "", 0},
      {"fractional timestamp", R"({"timestamp":1.5,"message":{"usage":)" + u + "}}\n", false, 0, "", 0},
      {"unreadable timestamp", R"({"timestamp":"yesterday","message":{"usage":)" + u + "}}\n", false, 0, "",
       0},
      {"seconds timestamp", R"({"timestamp":1735787045,"message":{"usage":)" + u + "}}\n", true, 10, "claude",
       -1},
      {"trailing garbage", "{" + std::string(kTs) + R"(,"message":{"usage":)" + u + "}} x\n", false, 0, "",
       0},
      {"not an object", "[\"usage\"]\n", false, 0, "", 0},
      {"the word as a value", line(R"("type":"usage")"), false, 0, "", 0},
      {"escaped quotes in a prompt",
       line(R"("message":{"content":"the \"usage\" of x"},"x":{"input_tokens":5})"), false, 0, "", 0},
      {"invalid UTF-8 in a text", line("\"cwd\":\"/w/\xff\",\"message\":{\"usage\":" + u + "}"), true, 10,
       "claude", -1},
  };
  for (const auto& c : cases) {
    const auto recs = read_lines(c.text);
    ASSERT_EQ(recs.size(), c.record ? 1u : 0u) << c.name;
    if (!c.record) continue;
    EXPECT_EQ(recs[0].input, c.input) << c.name;
    EXPECT_EQ(*recs[0].model, c.model) << c.name;
    // The price is worked out from the record's own counts, so this checks the choice of model and
    // of cost source. It does not prove the counts themselves; of those, only input is compared
    // above.
    const double want = c.cost >= 0 ? c.cost
                                    : usage_cost(c.model, recs[0].input, recs[0].output, recs[0].cache_write,
                                                 recs[0].cache_read);
    EXPECT_DOUBLE_EQ(recs[0].cost_usd, want) << c.name;
  }
}

TEST(ClaudeReader, InvalidUtf8IsReplacedInTheProject) {
  const auto recs = read_lines(line("\"cwd\":\"/w/\xff\",\"message\":{\"usage\":{\"input_tokens\":1}}"));
  ASSERT_EQ(recs.size(), 1u);
  // The byte 0xFF cannot occur in UTF-8 and comes back as U+FFFD, which is the three bytes EF BF
  // BD.
  EXPECT_EQ(*recs[0].project, "/w/\xEF\xBF\xBD");
}

TEST(ClaudeReader, ReadsCompleteLinesOnly) {
  const std::string first = line(R"("message":{"id":"a","usage":{"input_tokens":1}})");
  const std::string second = line(R"("message":{"id":"b","usage":{"input_tokens":2}})");
  // Only the line feed is missing, so the JSON is complete and the line is still held back.
  const std::string partial = second.substr(0, second.size() - 1);

  // Starts at a nonzero value so that the 0 below must come from the call.
  std::uint64_t consumed = 99;
  EXPECT_TRUE(read_lines(partial, &consumed).empty());
  EXPECT_EQ(consumed, 0u);

  LogReaderState state;
  std::vector<UsageRecord> out;
  // The count stops after the first line feed. A caller has to go on from that byte and pass the
  // unfinished tail again, as the next call does.
  EXPECT_EQ(read_claude_usage(false, first + partial, state, out), first.size());
  ASSERT_EQ(out.size(), 1u);
  // The writer finishes the line: the next call reads it once.
  EXPECT_EQ(read_claude_usage(false, partial + "\n", state, out), second.size());
  // The reader appends to out, so the record of the first call is still at index 0.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].input, 2u);
}

// The first line holds the word "usage" three times, inside the message's block and again at top
// level, and must still count once. The blank lines between the records, one with spaces and a
// carriage return, give nothing.
TEST(ClaudeReader, OneRecordPerLineAndSharedTexts) {
  const std::string text =
      line(R"("cwd":"/w","message":{"model":"m","usage":{"input_tokens":1,"usage":1}},"usage":{})") +
      "\n  \r\n" + line(R"("cwd":"/w","message":{"model":"m","usage":{"input_tokens":2}})") +
      line(R"("message":{"model":"m","usage":{"input_tokens":3}})");
  const auto recs = read_lines(text);
  ASSERT_EQ(recs.size(), 3u);
  // Compares pointers, not text: equal model names and folders within one read share a single
  // string object.
  EXPECT_EQ(recs[0].model.get(), recs[1].model.get());
  EXPECT_EQ(recs[0].project.get(), recs[1].project.get());
  EXPECT_EQ(*recs[2].project, "");
  EXPECT_EQ(recs[2].model.get(), recs[0].model.get());
  // Without a message id and a request id the key is 0.
  EXPECT_EQ(recs[2].dedup_key, 0u);
}

// The nested arrays sit in a field that no record uses, but ahead of the message, so the reader
// has to get past them before it reaches the usage block.
TEST(ClaudeReader, DeepNestingInIgnoredFields) {
  std::string deep;
  // With the line's own object, 128 levels.
  for (int i = 0; i < 127; ++i) deep += "[";
  for (int i = 0; i < 127; ++i) deep += "]";
  const auto recs = read_lines(line(R"("content":)" + deep + R"(,"message":{"usage":{"input_tokens":4}})"));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].input, 4u);
}

TEST(CodexBranch, ThroughTheChunkEntry) {
  const std::string text =
      R"({"timestamp":"2025-01-02T03:04:05Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":100,"output_tokens":20}}}})"
      "\n{\"partial\":";
  LogReaderState state;
  std::vector<UsageRecord> out;
  // The second line has no line feed, so the count ends just behind the first one.
  EXPECT_EQ(read_claude_usage(true, text, state, out), text.find('\n') + 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].agent, kCodex);
  // No context line has named a model, so the Codex default applies.
  EXPECT_EQ(*out[0].model, "gpt-5");
}

}  // namespace
}  // namespace corvella::usage
