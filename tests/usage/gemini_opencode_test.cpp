/*
 * Checks the readers for Gemini and opencode logs. gemini() and opencode() run a text through the
 * matching reader and return the records. A Gemini text can be one document with a message list or
 * a series of JSON lines, and the tests cover both forms, the handling of a single message, and
 * the table that leads from a folder's hash back to its path. An opencode text is one message.
 */
#include "usage/dedup_key.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace corvella::usage {
namespace {

// The project comes from the caller, not from the text, and is given to the records as a shared
// string.
std::vector<UsageRecord> gemini(const std::string& text, const char* project = "/w/app") {
  std::vector<UsageRecord> out;
  read_gemini_usage(text, make_text(project), out);
  return out;
}

// %d is a marker that msg() replaces by text search; the string never goes through printf.
constexpr const char* kMsg =
    R"({"id":"m%d","type":"gemini","timestamp":"2025-01-02T03:04:05Z","model":"gemini-2.5-flash","tokens":{"input":100,"output":20,"cached":30,"thoughts":5,"tool":10}})";

std::string msg(int n) {
  std::string s = kMsg;
  s.replace(s.find("%d"), 2, std::to_string(n));
  return s;
}

TEST(GeminiReader, DocumentFormCarriesTheSession) {
  // Four messages give three records, since the user's message is skipped although it has a token
  // count.
  const auto recs = gemini(R"({"sessionId":"s1","messages":[)" + msg(1) + "," + msg(2) + "," + msg(3) +
                           R"(,{"type":"user","tokens":{"input":5},"timestamp":1}]})");
  ASSERT_EQ(recs.size(), 3u);
  const auto& r = recs[0];
  EXPECT_EQ(r.input, 80u);  // 100 + 10 tool, less 30 cached
  EXPECT_EQ(r.cache_read, 30u);
  EXPECT_EQ(r.output, 25u);  // with thoughts
  EXPECT_EQ(r.cache_write, 0u);
  EXPECT_EQ(*r.project, "/w/app");
  EXPECT_EQ(r.agent, kGemini);
  // The key combines the document's session with the message's own id, so equal message ids in
  // different sessions stay apart.
  EXPECT_EQ(r.dedup_key, usage_dedup_key(kGemini, {"s1", "m1"}));
  EXPECT_DOUBLE_EQ(r.cost_usd, usage_cost("gemini-2.5-flash", 80, 25, 0, 30));
  // The same string object, not just equal text.
  EXPECT_EQ(recs[0].model.get(), recs[2].model.get());
}

TEST(GeminiReader, OneDocumentIsNeverReadAsLines) {
  // The text parses as one JSON value and is therefore taken as a document. It has no message
  // list, so it gives nothing, although the same object counts when it is one of several lines.
  EXPECT_TRUE(gemini(msg(1)).empty());
  EXPECT_TRUE(gemini("[1,2]").empty());
}

TEST(GeminiReader, LinesFormTakesSessionFromEarlierLines) {
  // The session line applies only to messages after it, so the first message has an empty session
  // in its key. Blank lines, a carriage return and a line that is not JSON do not stop the
  // reading.
  const auto recs =
      gemini(msg(1) + "\r\n" + R"({"sessionId":"s2"})" + "\n\n  not json\n" + msg(2) + "\n\xe3\x80\x80" +
             msg(3));  // last line without a line feed, led by an ideographic space
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].dedup_key, usage_dedup_key(kGemini, {"", "m1"}));
  EXPECT_EQ(recs[1].dedup_key, usage_dedup_key(kGemini, {"s2", "m2"}));
  EXPECT_EQ(recs[2].dedup_key, usage_dedup_key(kGemini, {"s2", "m3"}));
}

// Cached tokens are a part of the input and capped by it: input 3 with cached 9 gives 3 cache
// reads and 0 fresh, while cached 9 without any input is capped to 0 and leaves nothing to record.
// A count that is a double, negative or text is 0, so only the 1 thought token is left in the case
// of bad counts.
TEST(GeminiMessage, Cases) {
  const struct {
    const char* name;
    const char* json;
    bool record;
    // The defaults let the cases without a record leave out the rest.
    std::uint64_t input = 0, output = 0, cache_read = 0;
    const char* model = "";
  } cases[] = {
      {"no type counts", R"({"timestamp":1735787045,"tokens":{"input":3}})", true, 3, 0, 0, "gemini-2.5-pro"},
      {"user type", R"({"type":"user","timestamp":1735787045,"tokens":{"input":3}})", false},
      {"model type", R"({"type":"model","timestamp":1735787045,"tokens":{"input":3}})", true, 3, 0, 0,
       "gemini-2.5-pro"},
      {"non-text type passes", R"({"type":5,"timestamp":1735787045,"tokens":{"input":3}})", true, 3, 0, 0,
       "gemini-2.5-pro"},
      {"cached over input", R"({"timestamp":1735787045,"tokens":{"input":3,"cached":9,"output":1}})", true, 0,
       1, 3, "gemini-2.5-pro"},
      {"only cached", R"({"timestamp":1735787045,"tokens":{"cached":9}})", false},
      {"only thoughts", R"({"timestamp":1735787045,"tokens":{"thoughts":4}})", true, 0, 4, 0,
       "gemini-2.5-pro"},
      {"bad counts", R"({"timestamp":1735787045,"tokens":{"input":3.0,"output":-1,"tool":"2","thoughts":1}})",
       true, 0, 1, 0, "gemini-2.5-pro"},
      {"empty model", R"({"model":"","timestamp":1735787045,"tokens":{"input":3}})", true, 3, 0, 0, ""},
      {"tokens not an object", R"({"timestamp":1735787045,"tokens":[1]})", false},
      {"no timestamp", R"({"tokens":{"input":3}})", false},
  };
  for (const auto& c : cases) {
    std::vector<UsageRecord> out;
    // Starts empty for each case, so no model text carries over from the one before.
    SharedText cache;
    gemini_message_usage(boost::json::parse(c.json), "", make_text(""), cache, out);
    ASSERT_EQ(out.size(), c.record ? 1u : 0u) << c.name;
    if (!c.record) continue;
    EXPECT_EQ(out[0].input, c.input) << c.name;
    EXPECT_EQ(out[0].output, c.output) << c.name;
    EXPECT_EQ(out[0].cache_read, c.cache_read) << c.name;
    EXPECT_EQ(*out[0].model, c.model) << c.name;
    // The messages here have no id and the session is empty, which gives key 0.
    EXPECT_EQ(out[0].dedup_key, 0u) << c.name;
  }
}

TEST(GeminiProjectHashes, TrailingSeparatorsAndFirstWins) {
  // The hash belongs to the path as it is noted beside each entry, while the value is the path
  // without trailing separators; "//" has nothing left and maps to an empty path. The two
  // spellings of the folder lead to the same value.
  const std::vector<std::string> projects = {"/w/app/", "/w/app", "//"};
  const GeminiProjectHashes want = {
      {"1c55157e8a379da7ca958d943c84ea9c6b8c58d0f9db6991fedecf6ad79d97a1", "/w/app"},  // "/w/app/"
      {"ece9371bedcbc1139e32f73cc67f0e41d989923d6c820725b6bc0a499922f610", "/w/app"},  // "/w/app"
      {"a2c2339691fc48fbd14fb307292dff3e21222712d9240810742d7df0c6d74dfb", ""},        // "//"
  };
  EXPECT_EQ(gemini_project_hashes(projects), want);
}

std::vector<UsageRecord> opencode(const std::string& text) {
  std::vector<UsageRecord> out;
  read_opencode_usage(text, out);
  return out;
}

TEST(OpencodeReader, AssistantMessage) {
  // The message's own cost of 0 does not count as a price, so the cost is worked out from the
  // model and the counts.
  const auto recs = opencode(
      R"({"id":"msg_1","role":"assistant","modelID":"claude-sonnet-4-5","cost":0,"time":{"created":1700000000000},)"
      R"("path":{"root":"/w/app"},"tokens":{"input":1000,"output":200,"reasoning":300,"cache":{"read":7,"write":9}}})");
  ASSERT_EQ(recs.size(), 1u);
  const auto& r = recs[0];
  EXPECT_EQ(r.ts_ms, 1700000000000);
  // 200 output plus 300 reasoning tokens.
  EXPECT_EQ(r.output, 500u);
  EXPECT_EQ(r.cache_read, 7u);
  EXPECT_EQ(r.cache_write, 9u);
  // There is no cwd in the path object, so its root is used.
  EXPECT_EQ(*r.project, "/w/app");
  EXPECT_EQ(r.agent, kOpencode);
  EXPECT_EQ(r.dedup_key, usage_dedup_key(kOpencode, {"msg_1"}));
  // The cache write count, 9, goes before the cache read count, 7.
  EXPECT_DOUBLE_EQ(r.cost_usd, usage_cost("claude-sonnet-4-5", 1000, 500, 9, 7));
}

// A positive cost in the message is kept as it is. In the priced case the sum is 1000 × 0.000003 +
// 200 × 0.000015 = 0.006. A cwd that is present but null still keeps root from being used, and a
// message without a model is recorded as "unknown".
TEST(OpencodeReader, Cases) {
  const struct {
    const char* name;
    const char* json;
    bool record;
    double cost = 0;  // < 0: priced
    const char* project = "";
    const char* model = "";
  } cases[] = {
      {"user role", R"({"role":"user","time":{"created":1},"tokens":{"input":5}})", false},
      {"counts all zero", R"({"role":"assistant","time":{"created":1},"tokens":{"input":0,"cache":{}}})",
       false},
      {"no tokens", R"({"role":"assistant","time":{"created":1}})", false},
      {"no time", R"({"role":"assistant","tokens":{"input":5}})", false},
      {"own cost", R"({"role":"assistant","cost":0.0123,"time":{"created":1700000000},"tokens":{"input":5}})",
       true, 0.0123, "", "unknown"},
      {"priced exactly",
       R"({"role":"assistant","cost":0,"modelID":"claude-sonnet-4-5","time":{"created":1},"tokens":{"input":1000,"output":200}})",
       true, 0.006, "", "claude-sonnet-4-5"},
      {"cwd before root",
       R"({"role":"assistant","path":{"cwd":"/a","root":"/b"},"time":{"created":1},"tokens":{"input":5}})",
       true, -1, "/a", "unknown"},
      {"null cwd does not fall back",
       R"({"role":"assistant","path":{"cwd":null,"root":"/b"},"time":{"created":1},"tokens":{"input":5}})",
       true, -1, "", "unknown"},
      {"not json", "{", false},
      {"empty object", "{}", false},
  };
  for (const auto& c : cases) {
    const auto recs = opencode(c.json);
    ASSERT_EQ(recs.size(), c.record ? 1u : 0u) << c.name;
    if (!c.record) continue;
    EXPECT_EQ(*recs[0].project, c.project) << c.name;
    EXPECT_EQ(*recs[0].model, c.model) << c.name;
    // A case with a negative cost leaves the price unchecked.
    if (c.cost >= 0) {
      EXPECT_DOUBLE_EQ(recs[0].cost_usd, c.cost) << c.name;
    }
  }
  // A creation time of 1700000000 is taken as seconds and multiplied by 1000; the test above has
  // one that is already in milliseconds and stays unchanged.
  EXPECT_EQ(opencode(R"({"role":"assistant","time":{"created":1700000000},"tokens":{"input":5}})")[0].ts_ms,
            1700000000000);
}

}  // namespace
}  // namespace corvella::usage
