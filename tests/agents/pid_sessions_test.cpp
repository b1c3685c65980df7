/*
 * Checks how Claude's per-process session records are read, matched to a process and reported. The
 * records are small JSON files under .claude/sessions in a temporary home, and the tests write
 * them and then ask for a process id or a conversation. Beyond that, the tests cover the
 * modification time of a conversation file and the diagnosis report, which joins a pane's process,
 * its record and its attributed conversation. The pane side is replaced by a fake with fixed
 * answers, so no real process is looked at.
 */
#include "agents/pid_sessions.hpp"
#include "agents/diagnose.hpp"
#include "common/json.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::agents {
namespace {

using testing::set_mtime_ms;
using testing::TempHome;

// A start time in milliseconds from which the window cases are offset.
constexpr std::uint64_t T = 1'700'000'000'000;

void record(const TempHome& home, std::string_view file, std::string_view json) {
  home.write(".claude/sessions/" + std::string(file), json);
}

// A record fits a process if its startedAt lies between 3,000 ms before and 300,000 ms after the
// known start, both ends included. One millisecond further on either side is refused, which keeps
// a record left by an earlier process with the same id from being taken.
TEST(ClaudePidSession, StartWindow) {
  TempHome home;
  const struct {
    std::string started_at;
    std::uint64_t started_ms;
    bool ok;
  } cases[] = {
      {std::to_string(T - 3000), T, true},
      {std::to_string(T - 3001), T, false},
      {std::to_string(T + 300000), T, true},
      {std::to_string(T + 300001), T, false},
      {"null", T, false},
      {"null", 0, true},  // no start time known: the key is not looked at
  };
  for (const auto& c : cases) {
    // The value is pasted in without quotes, so it becomes a JSON number or a JSON null.
    record(home, "42.json",
           R"({"pid":42,"sessionId":"conv-000001","cwd":"/w","startedAt":)" + c.started_at + "}");
    EXPECT_EQ(read_claude_pid_session(home.path(), 42, c.started_ms).has_value(), c.ok) << c.started_at;
  }
}

TEST(ClaudePidSession, RecordChecks) {
  TempHome home;
  // The pid must be an integer equal to the one asked for: 42.0 is refused although its value is
  // the same. A tab in the cwd costs only the cwd, while a short id or text after the object
  // rejects the whole record.
  const struct {
    std::string json;
    std::optional<std::string> id;
    std::optional<std::string> cwd;
  } cases[] = {
      {R"({"pid":42,"sessionId":"conv-000001","cwd":"/w"})", "conv-000001", "/w"},
      {R"({"pid":43,"sessionId":"conv-000001"})", std::nullopt, std::nullopt},
      {R"({"pid":42.0,"sessionId":"conv-000001"})", std::nullopt, std::nullopt},
      {R"({"pid":42,"sessionId":"conv1"})", std::nullopt, std::nullopt},
      {R"({"pid":42,"sessionId":"conv-000001","cwd":"/a\tb"})", "conv-000001", std::nullopt},
      {R"({"pid":42,"sessionId":"conv-000001"} trailing)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    record(home, "42.json", c.json);
    // A start time of 0 switches the window check off, so these records need no startedAt.
    const auto got = read_claude_pid_session(home.path(), 42, 0);
    EXPECT_EQ(got ? std::optional(got->sessionId) : std::nullopt, c.id) << c.json;
    if (got) {
      EXPECT_EQ(got->cwd, c.cwd) << c.json;
    }
  }
}

TEST(ClaudePidSession, ScanForOtherClaims) {
  TempHome home;
  // The question is whether a process other than 10 claims the conversation. Its own record does
  // not count, but one without a pid does, since it cannot be shown to be its own. The ending must
  // be exactly .json, in lower case.
  const struct {
    const char* file;
    const char* json;
    bool claim;
  } cases[] = {
      {"10.json", R"({"pid":10,"sessionId":"conv-x-0001"})", false},
      {"11.json", R"({"pid":11,"sessionId":"conv-x-0001"})", true},
      {"12.json", R"({"sessionId":"conv-x-0001"})", true},
      {"13.JSON", R"({"pid":13,"sessionId":"conv-x-0001"})", false},
      {"14.json.bak", R"({"pid":14,"sessionId":"conv-x-0001"})", false},
      {"15.json", R"({"pid":15,"sessionId":"conv-y-0001"})", false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so a claim found in one cannot answer for the next.
    TempHome one;
    record(one, c.file, c.json);
    EXPECT_EQ(scan_claude_pid_sessions(claude_pid_record_entries(one.path()), 10, "conv-x-0001"), c.claim)
        << c.file;
  }
  // No record was ever written to this home, so a missing sessions folder means no claim.
  EXPECT_FALSE(scan_claude_pid_sessions(claude_pid_record_entries(home.path()), 10, "conv-x-0001"));
}

TEST(ClaudePidSession, ConversationMtime) {
  TempHome home;
  set_mtime_ms(home.write(".claude/projects/-w/conv-000001.jsonl", ""), 1'234'567);
  // Ten milliseconds before 1970. Such a time is reported as unknown, the same as for a file that
  // does not exist.
  set_mtime_ms(home.write(".claude/projects/-w/conv-000002.jsonl", ""), -10);
  EXPECT_EQ(claude_conversation_mtime_ms(home.path(), "conv-000001"), 1'234'567u);
  EXPECT_EQ(claude_conversation_mtime_ms(home.path(), "conv-000002"), std::nullopt);
  EXPECT_EQ(claude_conversation_mtime_ms(home.path(), "conv-000003"), std::nullopt);
}

// Answers with whatever the test has put in its public members and ignores the session asked
// about, so a test must change those members between reports.
class FakePanes : public PaneProcessServices {
 public:
  boost::json::object answer;
  std::map<std::string, AgentAttribution> attributions;
  boost::json::object pane_agents_answer(const std::string&) override { return answer; }
  std::map<std::string, AgentAttribution> attribute_agent_sessions(std::span<const std::string>) override {
    return attributions;
  }
};

TEST(DiagnoseAgentSession, Reports) {
  TempHome home;
  record(home, "77.json", R"({"pid":77,"sessionId":"conv-000077","cwd":"/w/app","startedAt":1000})");
  FakePanes panes;
  panes.answer = {{"session", "p1"},
                  {"shellPid", 5},
                  {"shell", nullptr},
                  {"found", {{"pid", 77}, {"agent", "claude"}, {"cwd", "/w/app"}, {"startedMs", 1000}}},
                  {"processes", boost::json::array()}};
  panes.attributions["p1"] = AgentAttribution{"claude", {}, "/w/app", 1000, "conv-000077"};
  // The whole text is compared, so the keys must come out sorted. The projectDir is the cwd with
  // its slashes turned into dashes: /w/app gives -w-app.
  EXPECT_EQ(json::to_string(diagnose_agent_session(panes, home.path(), "p1")),
            R"({"claudePidFile":{"cwd":"/w/app","sessionId":"conv-000077"},"conversation":"conv-000077",)"
            R"("found":{"agent":"claude","cwd":"/w/app","pid":77,"startedMs":1000},"processes":[],)"
            R"("projectDir":"-w-app","session":"p1","shell":null,"shellPid":5})");

  panes.answer["found"] = {{"pid", 78}, {"cwd", "/w/b"}};  // a process without a record
  // Without an attribution the conversation is null, even though a process was found.
  panes.attributions.clear();
  const auto report = diagnose_agent_session(panes, home.path(), "p1");
  EXPECT_TRUE(report.at("claudePidFile").is_null());
  EXPECT_EQ(report.at("projectDir"), "-w-b");
  EXPECT_TRUE(report.at("conversation").is_null());

  // With no process found, claudePidFile and projectDir are missing from the report altogether;
  // for a process without a record, claudePidFile was present and null.
  NullPaneProcessServices none;
  EXPECT_EQ(
      json::to_string(diagnose_agent_session(none, home.path(), "p2")),
      R"({"conversation":null,"found":null,"processes":[],"session":"p2","shell":null,"shellPid":null})");
}

}  // namespace
}  // namespace corvella::agents
