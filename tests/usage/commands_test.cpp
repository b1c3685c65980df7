// The usage commands as the page calls them: checked arguments, answers in
// the page's JSON shape.

#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "fixture.hpp"
#include "usage/local_usage.hpp"
#include "usage/plan_usage.hpp"
#include "usage/usage.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace corvella::usage {
namespace {

using testing::claude_line;
using testing::TempHome;

// A fixed clock, 2025-01-02T03:04:05Z, so that times in the expected answers can be written as
// literals.
constexpr std::int64_t kNow = 1'735'787'045'000;

// Runs commands by name through a real dispatcher over a temporary home. The order of the members
// matters: the dispatcher is built from registry, state and io, and on destruction the registry
// goes before the LocalUsage that its commands point to.
class UsageCommands : public ::testing::Test {
 protected:
  UsageCommands() {
    LocalUsageOptions o;
    o.roots = [p = home.path()] { return agent_log_roots(p); };
    o.now_ms = [] { return kNow; };
    o.warm_up = false;
    local = std::make_unique<LocalUsage>(std::move(o));
    // The commands get a plain pointer to the local usage, which the fixture keeps owning, and a
    // factory that makes a plan client when called. The lambdas hold copies of the home path.
    register_commands(registry, UsageServices{local.get(), [p = home.path()] {
                                                PlanUsageClient::Options po;
                                                po.home = p;
                                                return PlanUsageClient(po);
                                              }});
  }

  // Dispatches one command and waits for its answer. args must be valid JSON text.
  commands::Result call(std::string_view name, std::string_view args) {
    std::vector<commands::Result> got;
    commands::Reply reply([&](commands::Result r) { got.push_back(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, json::parse(args).value(), "main", reply));
    // Runs the queued work on another thread. Joining it before got is read means that no lock is
    // needed, and that the references held by the reply are still valid.
    std::thread([this] { io.run(); }).join();
    // A context that has run out of work stays stopped; without the restart a second call in the
    // same test would run nothing.
    io.restart();
    EXPECT_EQ(got.size(), 1u);
    // The check above does not end the function, so a missing answer becomes an error here instead
    // of an access to an empty vector.
    return got.empty() ? commands::Result(std::unexpected(std::string("no answer"))) : std::move(got[0]);
  }

  TempHome home;
  std::unique_ptr<LocalUsage> local;
  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(UsageCommands, ReportAnswersTotalsByProjectAndRecent) {
  home.write(".claude/projects/p/a.jsonl", claude_line(kNow - 60'000, 10, "a", "/w/app/src"));
  const auto r = call("usage_report", R"({"projects":["/w/app/"]})");
  ASSERT_TRUE(r) << r.error();
  // The cost is 10 × 0.000003 + 1 × 0.000015 = 0.000045, and tokens is 10 + 1. The listed folder
  // "/w/app/" also covers the record's "/w/app/src". startMs is 03:00:00, the start of the block
  // that holds the record of 03:03:05.
  EXPECT_EQ(
      json::to_string(*r),
      R"({"total":{"input":10,"output":1,"cacheRead":0,"cacheWrite":0,"costUsd":0.000045,"messages":1,"found":true},)"
      R"("byProject":[{"input":10,"output":1,"cacheRead":0,"cacheWrite":0,"costUsd":0.000045,"messages":1,"found":true}],)"
      R"("recent":[{"agent":"claude","startMs":1735786800000,"costUsd":0.000045,"tokens":11}]})");
}

TEST_F(UsageCommands, DetailRowsWithAndWithoutProjects) {
  // The day in a row depends on the local time zone, so it is set to UTC here; tzset makes the C
  // library take over the change.
  setenv("TZ", "UTC0", 1);
  tzset();
  home.write(".claude/projects/p/a.jsonl", claude_line(kNow - 60'000, 10, "a", "/w/app/src"));
  auto r = call("usage_detail", R"({"fromMs":0,"toMs":1735787045001,"projects":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      json::to_string(r->at("rows")),
      R"([{"agent":"claude","model":"claude-sonnet-4-5","day":"2025-01-02","project":"/w/app/src","host":"local",)"
      R"("input":10,"output":1,"cacheRead":0,"cacheWrite":0,"costUsd":0.000045,"messages":1}])");
  EXPECT_EQ(json::to_string(r->at("agents")), R"(["claude"])");
  r = call("usage_detail", R"({"fromMs":0,"toMs":1735787045001,"projects":["/w/app"]})");
  ASSERT_TRUE(r);
  // With a project list the row carries the listed folder, not the subfolder the record came from;
  // with null it kept "/w/app/src".
  EXPECT_EQ(r->at("rows").at(0).at("project").as_string(), "/w/app");
  unsetenv("TZ");
  tzset();
}

TEST_F(UsageCommands, ArgumentsAreCheckedBeforeAnyWork) {
  const struct {
    const char* name;
    const char* args;
  } cases[] = {
      {"usage_detail", R"({"fromMs":1.5,"toMs":2})"},
      {"usage_detail", R"({"toMs":2})"},
      {"usage_report", R"({})"},
      {"usage_report", R"({"projects":"/w"})"},
  };
  for (const auto& c : cases) {
    const auto r = call(c.name, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  // No log file was read for any of the refused calls.
  EXPECT_EQ(local->cached_files(), 0u);
}

TEST_F(UsageCommands, PlansWithoutCredentials) {
  auto r = call("plan_usage", "{}");
  ASSERT_TRUE(r) << r.error();
  // Missing credentials are an ordinary answer with available set to false, not an error;
  // agent_plans leaves the agent out.
  EXPECT_EQ(json::to_string(*r), R"({"available":false,"plan":"","session":null,"weekly":null})");
  r = call("agent_plans", "{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::to_string(*r), "[]");
}

}  // namespace
}  // namespace corvella::usage
