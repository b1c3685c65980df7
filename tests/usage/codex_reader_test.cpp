/*
 * Checks how Codex token_count events become one record per turn. The log carries running totals,
 * so the reader keeps the last totals, the model and the folder in LogReaderState, and a test must
 * pass the same state to each call that continues a log. totals_line() and context_line() build
 * the input lines, and turns() reduces the records to their four counts for comparison.
 */
#include "usage/prices.hpp"
#include "usage/readers.hpp"

#include <gtest/gtest.h>
#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace corvella::usage {
namespace {

// last is a JSON object placed into the text as it is; when it is null, the event has only the
// running totals. The cached count is a part of in, not an addition to it.
std::string totals_line(std::uint64_t in, std::uint64_t cached, std::uint64_t out,
                        const char* last = nullptr) {
  // Doubled braces are fmt's escape for one brace. The text leaves the info object open so that
  // the last turn's usage can follow; the "}" added below closes it.
  std::string info = fmt::format(
      R"({{"total_token_usage":{{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":0}})",
      in, cached, out);
  if (last) info += fmt::format(R"(,"last_token_usage":{})", last);
  info += "}";
  return fmt::format(
      R"({{"timestamp":"2025-01-02T03:04:05.000Z","type":"event_msg","payload":{{"type":"token_count","info":{}}}}})"
      "\n",
      info);
}

// The arguments go in without JSON escaping, so they must not contain quotes or backslashes.
std::string context_line(const char* type, const char* cwd, const char* model) {
  return fmt::format(
      R"({{"timestamp":"2025-01-02T03:00:00Z","type":"{}","payload":{{"cwd":"{}","model":"{}"}}}})"
      "\n",
      type, cwd, model);
}

// The order is input, cache read, cache write, output, which differs from the argument order of
// both totals_line() and usage_cost().
struct Turn {
  std::uint64_t input, cache_read, cache_write, output;
  bool operator==(const Turn&) const = default;
};

std::vector<Turn> turns(const std::vector<UsageRecord>& recs) {
  std::vector<Turn> out;
  for (const auto& r : recs) out.push_back({r.input, r.cache_read, r.cache_write, r.output});
  return out;
}

TEST(CodexReader, RunningTotalsBecomeTurns) {
  LogReaderState state;
  std::vector<UsageRecord> out;
  // From 100/0/20 to 150/40/30 the input grows by 50, of which 40 were cached, leaving 10 fresh
  // and 10 output. In the last step the input falls, so its difference is 0, and the 10 more
  // cached tokens are capped to that 0; only the 5 output tokens remain.
  read_codex_usage(totals_line(100, 0, 20) + totals_line(150, 40, 30) + totals_line(150, 40, 30) +
                       totals_line(120, 50, 35),
                   state, out);
  // The repeat gives nothing; totals that go down give 0 for the affected
  // counters and become the new base.
  EXPECT_EQ(turns(out), (std::vector<Turn>{{100, 0, 0, 20}, {10, 40, 0, 10}, {0, 0, 0, 5}}));
  ASSERT_TRUE(state.last_totals);
  // The base follows the latest line down to 120 and does not stay at the highest total, 150.
  EXPECT_EQ(state.last_totals->input, 120u);
}

TEST(CodexReader, LastTurnUsageWinsAndCapsCacheRead) {
  LogReaderState state;
  std::vector<UsageRecord> out;
  // The last turn's 1000 input tokens count, not the total of 5000. The cached 1200 is capped at
  // 1000, which leaves no fresh input. The totals are still stored as the next base.
  read_codex_usage(
      totals_line(5000, 0, 90, R"({"input_tokens":1000,"cached_input_tokens":1200,"output_tokens":50})"),
      state, out);
  EXPECT_EQ(turns(out), (std::vector<Turn>{{0, 1000, 0, 50}}));
  EXPECT_EQ(state.last_totals->input, 5000u);

  // A cache write is carved out of the fresh input.
  out.clear();
  // Of 100 input tokens 30 are cached, so at most 70 can be a cache write; the 500 is cut to 70
  // and the fresh input is 0.
  read_codex_usage(
      totals_line(
          6000, 0, 90,
          R"({"input_tokens":100,"cached_input_tokens":30,"output_tokens":1,"cache_write_input_tokens":500})"),
      state, out);
  EXPECT_EQ(turns(out), (std::vector<Turn>{{0, 30, 70, 1}}));
}

TEST(CodexReader, EmptyTurnStillMovesTheBase) {
  LogReaderState state;
  std::vector<UsageRecord> out;
  read_codex_usage(totals_line(0, 0, 0) + totals_line(10, 0, 1), state, out);
  EXPECT_EQ(turns(out), (std::vector<Turn>{{10, 0, 0, 1}}));
}

TEST(CodexReader, ModelAndFolderFollowTheContext) {
  LogReaderState state;
  std::vector<UsageRecord> out;
  // The first totals come before any context line and so get the default model and an empty
  // folder. Context lines affect only the records after them.
  read_codex_usage(totals_line(10, 0, 1) + context_line("session_meta", "/w/app", "") +
                       context_line("turn_context", "/w/app", "gpt-5-codex") + totals_line(20, 0, 2),
                   state, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[0].model, "gpt-5");
  EXPECT_EQ(*out[0].project, "");
  EXPECT_EQ(*out[1].model, "gpt-5-codex");
  EXPECT_EQ(*out[1].project, "/w/app");
  EXPECT_EQ(out[1].agent, kCodex);
  EXPECT_EQ(out[1].dedup_key, 0u);
  // Priced from the differences, 20 - 10 input and 2 - 1 output, not from the totals.
  EXPECT_DOUBLE_EQ(out[1].cost_usd, usage_cost("gpt-5-codex", 10, 1, 0, 0));
}

TEST(CodexReader, UnusableLinesLeaveTheStateAlone) {
  LogReaderState state;
  std::vector<UsageRecord> out;
  // Sets a base of 10, so that a 99 taken from one of the lines below would show in last_totals.
  read_codex_usage(totals_line(10, 0, 1), state, out);
  const std::string cases[] = {
      R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":99}}}})"
      "\n",
      R"({"timestamp":"2025-01-02T03:04:05Z","type":"event_msg","payload":{"type":"token_count","info":null}})"
      "\n",
      "{\"type\":\"token_count\"\n",
      R"({"timestamp":"2025-01-02T03:04:05Z","type":"event_msg","payload":{"type":"agent_message","info":{"total_token_usage":{"input_tokens":99}}}})"
      "\n",
      // No line feed yet: not read.
      totals_line(99, 0, 9).substr(0, 40),
  };
  for (const auto& c : cases) read_codex_usage(c, state, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(state.last_totals->input, 10u);
}

TEST(CodexReader, SplitReadsGiveTheSameRecords) {
  const std::string text = context_line("turn_context", "/w", "gpt-5.1") + totals_line(100, 0, 20) +
                           totals_line(150, 40, 30) + totals_line(180, 40, 31);
  LogReaderState whole_state;
  std::vector<UsageRecord> whole;
  read_claude_usage(true, text, whole_state, whole);

  LogReaderState state;
  std::vector<UsageRecord> pieces;
  std::size_t offset = 0;
  // The cuts fall inside lines. Each round passes the text from the first unconsumed byte up to
  // the cut, so an unfinished line is offered again in full. The cuts must ascend, or cut - offset
  // could wrap around.
  for (std::size_t cut : {std::size_t{7}, text.size() / 2, text.size() - 3, text.size()})
    offset += read_claude_usage(true, std::string_view(text).substr(offset, cut - offset), state, pieces);
  EXPECT_EQ(offset, text.size());
  EXPECT_EQ(turns(pieces), turns(whole));
  // Guards against two empty results that would compare as equal.
  EXPECT_EQ(turns(whole).size(), 3u);
}

TEST(CodexTokenCounts, NonObjectsAndBadValuesCountZero) {
  EXPECT_EQ(codex_token_counts(boost::json::value(5)), TokenCounts{});
  // Boost.JSON turns a list of pairs that start with a string into an object. A count must be a
  // non-negative integer; 2.0 is a double and counts as 0 although its value is whole.
  boost::json::value v = {{"input_tokens", -1}, {"cached_input_tokens", 2.0}, {"output_tokens", 3}};
  EXPECT_EQ(codex_token_counts(v), (TokenCounts{0, 0, 3, 0}));
}

}  // namespace
}  // namespace corvella::usage
