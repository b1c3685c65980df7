// Plan usage against a local HTTPS stub with its own certificate, and the
// Codex rate-limit records.

#include "usage/plan_usage.hpp"
#include "common/json.hpp"
#include "fixture.hpp"
#include "support/http_stub.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/json/parse.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace corvella::usage {
namespace {

namespace fs = std::filesystem;
using testing::set_mtime;
using testing::TempHome;

// Gives each test a temporary home and an HTTPS stub. A test writes the credentials file, sets the
// stub's answer, and then asks through client().
class PlanUsageTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so no test goes on without a
  // server.
  void SetUp() override { ASSERT_TRUE(stub_.ready()) << "the HTTPS stub did not start"; }

  // Each call makes a new client from the current home and stub. With trust false the client is
  // not told of the stub's certificate authority.
  PlanUsageClient client(long timeout_ms = 10'000, bool trust = true) const {
    PlanUsageClient::Options o;
    o.home = home_.path();
    o.host = stub_.host();
    o.ca_file = trust ? stub_.ca_file() : "";
    o.timeout_ms = timeout_ms;
    return PlanUsageClient(o);
  }
  void credentials(const std::string& json) const { home_.write(".claude/.credentials.json", json); }

  TempHome home_;
  corvella::testing::HttpStub stub_;
};

// The member "x" stands for content the client does not know and has to ignore.
constexpr const char* kCreds =
    R"({"claudeAiOauth":{"accessToken":"sk-secret-token","subscriptionType":"max","x":1}})";

TEST_F(PlanUsageTest, SendsTheTokenAndReadsBothWindows) {
  credentials(kCreds);
  // The first window is over the limit and is cut to 100. In the second, a null utilization makes
  // the reader turn to used_percentage. The reset times, one as text and one in seconds, both come
  // out in milliseconds.
  stub_.respond(200, R"({"five_hour":{"utilization":120,"resets_at":"2025-01-02T03:04:05Z"},)"
                     R"("seven_day":{"utilization":null,"used_percentage":12.5,"resets_at":1700000000}})");
  const auto got = client().fetch_claude_plan_usage();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(json::to_string(to_json(*got)),
            R"({"available":true,"plan":"max","session":{"usedPercent":100.0,"resetsAtMs":1735787045000},)"
            R"("weekly":{"usedPercent":12.5,"resetsAtMs":1700000000000}})");

  const auto req = stub_.last();
  EXPECT_EQ(req.path, "/api/oauth/usage");
  // Keeps only the three headers the client must set, in the order received; the comparison below
  // therefore also fails when their order changes.
  std::vector<std::string> ours;
  for (const auto& [name, value] : req.headers) {
    if (name == "Authorization" || name == "anthropic-beta" || name == "User-Agent")
      ours.push_back(name + ": " + value);
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"Authorization: Bearer sk-secret-token",
                                      "anthropic-beta: oauth-2025-04-20", "User-Agent: claude-code/2.1.0"}));
}

TEST_F(PlanUsageTest, ErrorStatusFailsWithoutShowingTheToken) {
  credentials(kCreds);
  stub_.respond(401, R"({"error":"no"})");
  const auto got = client().fetch_claude_plan_usage();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("plan usage: ")) << got.error();
  // The message names the status so that the cause can be seen, but it must not repeat the token,
  // which the next check makes sure of.
  EXPECT_NE(got.error().find("401"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find("sk-secret-token"), std::string::npos);
  // The combined list drops a plan that failed instead of passing the error on.
  EXPECT_TRUE(client().collect_agent_plans().empty());
}

TEST_F(PlanUsageTest, BodyThatIsNotJson) {
  credentials(kCreds);
  stub_.respond(200, "<html>");
  const auto got = client().fetch_claude_plan_usage();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("plan usage parse: Failed to read JSON: ")) << got.error();

  // A valid value followed by more text is a parse failure too.
  stub_.respond(200, "[1] x");
  EXPECT_FALSE(client().fetch_claude_plan_usage());
}

TEST_F(PlanUsageTest, JsonWithoutWindowsIsStillAvailable) {
  credentials(kCreds);
  // Valid JSON of an unexpected shape is not an error: the plan counts as available and has no
  // windows.
  stub_.respond(200, R"([1,2])");
  auto got = client().fetch_claude_plan_usage();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->available);
  EXPECT_FALSE(got->session);
  stub_.respond(200, R"({"five_hour":{"resets_at":1700000000}})");
  got = client().fetch_claude_plan_usage();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->session);  // a window needs its percentage
}

TEST_F(PlanUsageTest, TimeLimitEndsAStalledAnswer) {
  credentials(kCreds);
  stub_.respond(200, "{}", 5);
  // The client's limit of 300 ms has to end the wait for an answer that the stub holds back, and
  // the timeout is reported like other request failures.
  const auto got = client(300).fetch_claude_plan_usage();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("plan usage: ")) << got.error();
}

TEST_F(PlanUsageTest, CertificatesAreVerified) {
  credentials(kCreds);
  // The same stub with the same credentials, but its certificate is not trusted, so the request
  // has to fail.
  const auto got = client(10'000, false).fetch_claude_plan_usage();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("plan usage: ")) << got.error();
}

TEST_F(PlanUsageTest, NoUsableTokenIsUnavailableAndAsksNothing) {
  // Makes the check at the end count only requests made by this test.
  stub_.forget_requests();
  // The entry for the missing file must stay first, because each later one writes the file and
  // leaves it there.
  const char* cases[] = {
      nullptr,  // no file
      "not json",
      "[]",
      R"({"claudeAiOauth":"x"})",
      R"({"claudeAiOauth":{"subscriptionType":"pro"}})",
      R"({"claudeAiOauth":{"accessToken":"","subscriptionType":"pro"}})",
  };
  for (const char* c : cases) {
    if (c) credentials(c);
    const auto got = client().fetch_claude_plan_usage();
    ASSERT_TRUE(got) << (c ? c : "no file");
    // The plan stays empty even where the file names a subscription, because without a token the
    // rest is not used.
    EXPECT_EQ(json::to_string(to_json(*got)),
              R"({"available":false,"plan":"","session":null,"weekly":null})");
  }
  EXPECT_TRUE(stub_.requests().empty());
}

TEST(PlanUsage, NoHomeFolder) {
  PlanUsageClient::Options o;
  // An unset home is an error, whereas a home without a credentials file is merely unavailable.
  const auto got = PlanUsageClient(o).fetch_claude_plan_usage();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no home dir");
  EXPECT_TRUE(PlanUsageClient(o).collect_agent_plans().empty());
}

// Small numbers are seconds and large ones milliseconds: 1700000000 is multiplied by 1000,
// 1700000000000 is kept, and 100000000000 still counts as seconds. 12:04:05.5 at +09:00 is
// 03:04:05.5 UTC. A reset time that cannot be read leaves the window without one, but a missing
// percentage means no window at all.
TEST(ParsePlanWindow, Cases) {
  const struct {
    const char* json;
    // Empty when no window is expected.
    std::optional<double> used;
    std::optional<std::int64_t> resets;
  } cases[] = {
      {R"({"utilization":50,"resets_at":1700000000})", 50, 1700000000000},
      {R"({"utilization":50,"resets_at":1700000000000})", 50, 1700000000000},
      {R"({"utilization":50,"resets_at":100000000000})", 50, 100000000000000},
      {R"({"utilization":50,"resets_at":1700000000.5})", 50, std::nullopt},
      {R"({"utilization":50,"resets_at":"2025-01-02T12:04:05.5+09:00"})", 50, 1735787045500},
      {R"({"utilization":50,"resets_at":"soon"})", 50, std::nullopt},
      {R"({"utilization":-5})", 0, std::nullopt},
      {R"({"utilization":"9","used_percentage":7.5})", 7.5, std::nullopt},
      {R"({"resets_at":1700000000})", std::nullopt, std::nullopt},
      {R"(null)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = boost::json::parse(c.json);
    // Takes a pointer so that an absent member can be passed as null, which gives no window, as
    // checked at the end.
    const auto w = parse_plan_window(&v);
    ASSERT_EQ(w.has_value(), c.used.has_value()) << c.json;
    if (!w) continue;
    EXPECT_EQ(w->used_percent, *c.used) << c.json;
    EXPECT_EQ(w->resets_at_ms, c.resets) << c.json;
  }
  EXPECT_FALSE(parse_plan_window(nullptr));
}

// --- Codex ---

constexpr std::int64_t kFuture = 4'102'444'800;  // 2100, in seconds
// A window whose reset time has already passed is stale and must not be used.
constexpr std::int64_t kPast = 946'684'800;      // 2000

// primary and secondary are JSON texts placed in as they are; pass "null" for an absent window.
std::string limits_line(const std::string& primary, const std::string& secondary, const char* plan = "plus") {
  return R"({"timestamp":"2025-01-02T03:04:05Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":)" +
         primary + R"(,"secondary":)" + secondary + R"(,"plan_type":")" + plan + "\"}}}\n";
}

// Members without a value are left out entirely rather than written as null. std::to_string writes
// the percentage with six decimals, which is still a JSON number.
std::string window(double used, std::optional<std::int64_t> minutes, std::optional<std::int64_t> resets) {
  std::string s = "{\"used_percent\":" + std::to_string(used);
  if (minutes) s += ",\"window_minutes\":" + std::to_string(*minutes);
  if (resets) s += ",\"resets_at\":" + std::to_string(*resets);
  return s + "}";
}

// The real clock is enough here, since the reset times used lie far from the present.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(CodexPlan, WindowClassesByLength) {
  TempHome home;
  const fs::path sessions = home.path() / "s";
  const struct {
    // The length alone decides the class, not the position: 1440 minutes is still a session and
    // 1441 is weekly. 10080 with 20160 are both weekly, and 300 with 60 are both sessions.
    std::int64_t primary_minutes, secondary_minutes;
    bool session, weekly;
  } cases[] = {{300, 10080, true, true},
               {1440, 1441, true, true},
               {10080, 20160, false, true},
               {300, 60, true, false}};
  for (const auto& c : cases) {
    // Replaces the file of the previous case, so codex_plan sees one record at a time.
    home.write("s/a.jsonl",
               limits_line(window(10, c.primary_minutes, kFuture), window(20, c.secondary_minutes, kFuture)));
    const auto plan = codex_plan(sessions, now_ms());
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->session.has_value(), c.session) << c.primary_minutes;
    EXPECT_EQ(plan->weekly.has_value(), c.weekly) << c.primary_minutes;
    if (!c.session || !c.weekly) {
      // Same class: the secondary replaces the primary.
      EXPECT_EQ((plan->session ? plan->session : plan->weekly)->used_percent, 20);
    }
  }
}

TEST(CodexPlan, StaleWindowsAreSkippedAndTheSearchGoesBack) {
  TempHome home;
  // The search runs from the end of the file. It passes the blank line, the record whose windows
  // have both expired, and the line without limits, and then takes the oldest record. Its weekly
  // 150 percent is cut to 100.
  home.write("s/a.jsonl", limits_line(window(11, 300, std::nullopt), window(150, 10080, kFuture)) +
                              "{\"x\":1}\n" + limits_line(window(1, 300, kPast), window(2, 10080, kPast)) +
                              "\n");
  const auto plan = codex_plan(home.path() / "s", now_ms());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->plan, "plus");
  ASSERT_TRUE(plan->session);
  EXPECT_EQ(plan->session->used_percent, 11);
  EXPECT_FALSE(plan->session->resets_at_ms);  // no reset given: used as it is
  ASSERT_TRUE(plan->weekly);
  EXPECT_EQ(plan->weekly->used_percent, 100);
  // The log gives the reset in seconds, the result in milliseconds.
  EXPECT_EQ(plan->weekly->resets_at_ms, kFuture * 1000);
}

TEST(CodexPlan, ReadsOnlyTheLastQuarterMebibyte) {
  TempHome home;
  const std::string record = limits_line(window(5, 300, kFuture), "null");
  // Builds a file of exactly 300,000 bytes, of which the last 262,144 are read, so the tail begins
  // at 300,000 - 262,144 = 37,856. A record at that offset is whole; one byte earlier it loses its
  // opening brace and cannot be parsed.
  auto file_with_record_at = [&](std::size_t at) {
    // Spaces without a line feed, so that nothing but the cut decides whether the record can be
    // read.
    std::string text(at, ' ');
    text += record;
    while (text.size() < 300'000) text += "{\"filler\":\"" + std::string(80, 'x') + "\"}\n";
    // Cuts the last filler line to reach the exact size, which the offsets depend on; the line
    // feed set next ends that line.
    text.resize(300'000);
    text.back() = '\n';
    return text;
  };
  home.write("s/a.jsonl", file_with_record_at(37'855));  // starts one byte before the tail
  EXPECT_FALSE(codex_plan(home.path() / "s", now_ms()));
  home.write("s/a.jsonl", file_with_record_at(37'856));
  EXPECT_TRUE(codex_plan(home.path() / "s", now_ms()));
}

TEST(CodexPlan, OnlyTheFiveNewestFiles) {
  TempHome home;
  const std::int64_t base = 1'700'000'000'000;
  for (int i = 0; i < 10; ++i) {
    // Records only in the five oldest files.
    const auto p = home.write("s/2025/f" + std::to_string(i) + ".jsonl",
                              i < 5 ? limits_line(window(5, 300, kFuture), "null") : "{}\n");
    // Sets the times explicitly, since files written this quickly could otherwise tie. f9 is the
    // newest and f5 to f9, which have no limits, fill the five places.
    set_mtime(p, base + i * 1000);
  }
  // Newer than the other files and with a usable record, but the ending in capitals keeps it out.
  home.write("s/2025/notes.JSONL", limits_line(window(5, 300, kFuture), "null"));
  set_mtime(home.path() / "s/2025/notes.JSONL", base + 99'000);
  EXPECT_FALSE(codex_plan(home.path() / "s", now_ms()));
  // Makes f0 the newest file, so its record is now among the five that are read.
  set_mtime(home.path() / "s/2025/f0.jsonl", base + 50'000);
  EXPECT_TRUE(codex_plan(home.path() / "s", now_ms()));
  // A folder that does not exist gives no plan rather than an error.
  EXPECT_FALSE(codex_plan(home.path() / "missing", now_ms()));
}

TEST_F(PlanUsageTest, AgentPlansClaudeThenCodex) {
  credentials(kCreds);
  stub_.respond(200, R"({"five_hour":{"utilization":3}})");
  home_.write(".codex/sessions/a.jsonl", limits_line(window(5, 300, kFuture), "null", "pro"));
  // Both agents are found through the same temporary home: Claude by its credentials and the stub,
  // Codex by its session log alone.
  const auto plans = client().collect_agent_plans();
  ASSERT_EQ(plans.size(), 2u);
  // The answer had no reset time and no weekly window, and both appear as null.
  EXPECT_EQ(
      json::to_string(to_json(plans[0])),
      R"({"agent":"claude","plan":"max","session":{"usedPercent":3.0,"resetsAtMs":null},"weekly":null})");
  EXPECT_EQ(plans[1].agent, "codex");
  EXPECT_EQ(plans[1].plan, "pro");
}

}  // namespace
}  // namespace corvella::usage
