// The two server usage commands as the page calls them: argument errors
// and unknown servers answered before any connection, the live pane
// connection tried first and left for a new one when it hangs.

#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "ssh/live_connections.hpp"
#include "usage/remote/commands.hpp"
#include "usage/remote/remote_cache.hpp"
#include "usage/remote/remote_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace corvella::usage::remote {
namespace {

using namespace testing;

// The file cache outlives a fixture, so it is emptied on both sides of a test. Files left in it by
// an earlier test would otherwise count in remote_cached_files.
class RemoteUsageCommands : public RemoteHomeTest {
 protected:
  void SetUp() override {
    RemoteHomeTest::SetUp();
    clear_remote_usage_cache();
  }
  void TearDown() override {
    clear_remote_usage_cache();
    RemoteHomeTest::TearDown();
  }

  // Registers both commands with the given limits; a test has to do this before its first call().
  // Only "srv" is known, and it leads to the fixture's own sshd.
  void register_with(ServerSftpLimits report, ServerSftpLimits detail) {
    RemoteUsageDeps deps;
    deps.reach.dial = options_;
    deps.reach.blocking = rt_.executor();
    deps.reach.server_params =
        [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      // Counts the attempts to find out how to reach a server. A test reads it to tell whether a
      // command went as far as wanting a new connection.
      ++lookups_;
      if (id != "srv") return std::unexpected(std::string("server not found"));
      return params_for(*server_);
    };
    deps.report_limits = report;
    deps.detail_limits = detail;
    deps.sftp.reply_limit = corvella::testing::kPatience;
    register_commands(registry_, std::make_shared<const RemoteUsageDeps>(std::move(deps)));
  }

  // Sends a command through the dispatcher and blocks until its reply. The reply refers to the
  // local promise, which stays alive because get() returns only after the value is set.
  commands::Result call(std::string_view name, std::string_view args) {
    std::promise<commands::Result> answered;
    auto got = answered.get_future();
    commands::Reply reply([&answered](commands::Result r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher_.dispatch(name, corvella::json::parse(args).value(), "main", reply));
    return got.get();
  }

  std::size_t sshd_sessions() const { return server_->connection_processes(); }

  std::atomic<int> lookups_{0};
  commands::Registry registry_;
  commands::ManagedState state_;
  // Built from the registry and the state, so it has to be declared after them; it is then also
  // destroyed before them.
  commands::Dispatcher dispatcher_{registry_, state_, rt_.executor()};
};

TEST_F(RemoteUsageCommands, BadArgumentsAndUnknownServersNeverReachTheServer) {
  register_with(kReportLimits, kDetailLimits);
  // Taken before the calls, so that the check at the end is about connections made by these
  // commands and not about any that were there already.
  const std::size_t sessions = sshd_sessions();
  struct Case {
    const char* command;
    const char* args;
    const char* error_part;
  };
  const Case cases[] = {
      {"usage_detail_remote", R"({"serverId":"srv","fromMs":1.5,"toMs":2})", "fromMs"},
      {"usage_detail_remote", R"({"fromMs":1,"toMs":2})", "serverId"},
      {"usage_remote", R"({"projects":["/w"]})", "serverId"},
      {"usage_remote", R"({"serverId":"srv","projects":"/w"})", "projects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("invalid args"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  // Bad arguments are answered before the server is even looked up.
  EXPECT_EQ(lookups_, 0);
  for (const char* command : {"usage_remote", "usage_detail_remote"}) {
    // Both commands get the same arguments: usage_remote puts up with the time range it has no use
    // for, and its error is about the server and not about the arguments.
    const auto r = call(command, R"({"serverId":"nope","fromMs":1,"toMs":2})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "server not found");
  }
  EXPECT_EQ(sshd_sessions(), sessions);
}

// No pane connection is registered for "srv" here, so the commands have to make their own.
TEST_F(RemoteUsageCommands, AnswersInThePagesShapeOverANewConnection) {
  register_with(kReportLimits, kDetailLimits);
  write(
      ".claude/projects/p/a.jsonl",
      fmt::format(R"({{"timestamp":"{}","cwd":"{}/app","message":{{"id":"m","usage":{{"input_tokens":5}}}}}})"
                  "\n",
                  rfc3339(now_ms() - 60'000), home_.string()));
  // "~/app" has to be expanded to the server's home to match the absolute "cwd" in the log. The 5
  // input tokens show up under this project only if that worked.
  const auto report = call("usage_remote", R"({"serverId":"srv","projects":["~/app"]})");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->at("total").at("messages").to_number<std::int64_t>(), 1);
  EXPECT_EQ(report->at("byProject").at(0).at("input").to_number<std::int64_t>(), 5);
  const auto detail = call("usage_detail_remote", R"({"serverId":"srv","fromMs":0,"toMs":9999999999999})");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(detail->at("rows").as_array().size(), 1u);
  // The host is left empty in the rows; it is not filled in with the server id.
  EXPECT_EQ(detail->at("rows").at(0).at("host").as_string(), "");
  // Both commands read the same log, which is held in the cache once.
  EXPECT_EQ(remote_cached_files("srv"), 1u);
}

TEST_F(RemoteUsageCommands, AHungPaneConnectionGivesWayToANewOneForTheReportOnly) {
  // The true lets the report go on to a new connection, and the false below keeps the detail
  // command from doing so. Both give up on a silent connection after 1500 ms, which keeps the test
  // short.
  const ServerSftpLimits report{std::chrono::milliseconds(1500), true, std::nullopt};
  const ServerSftpLimits detail{std::chrono::milliseconds(1500), false, corvella::testing::kPatience};
  register_with(report, detail);
  write(".claude/projects/p/a.jsonl",
        fmt::format(R"({{"timestamp":"{}","message":{{"usage":{{"input_tokens":5}}}}}})"
                    "\n",
                    rfc3339(now_ms() - 60'000)));
  // A pane's connection whose SFTP server never answers. It reads its
  // channel to the end and so ends with it: one that ignored its input
  // outlived the test, reparented away from the sshd once its connection
  // was gone, where no look through the sshd's processes could find it.
  Sshd hung(SshdOptions{.sftp_subsystem = "cat >/dev/null"});
  trust(hung);
  auto pane = dial(params_for(hung));
  ASSERT_TRUE(pane) << pane.error();
  // The hanging connection is filed under "srv", while a lookup of "srv" still gives the working
  // sshd. A count of 1 message can therefore only come from a new connection.
  ssh::register_live_connection("srv", *pane);

  const auto r = call("usage_remote", R"({"serverId":"srv"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->at("total").at("found").as_bool());
  EXPECT_EQ(r->at("total").at("messages").to_number<std::int64_t>(), 1);
  // One lookup: the pane connection needed none, its replacement needed one.
  EXPECT_EQ(lookups_, 1);

  const auto d = call("usage_detail_remote", R"({"serverId":"srv","fromMs":0,"toMs":1})");
  ASSERT_FALSE(d);
  // With no second try allowed, the timeout itself is the answer.
  EXPECT_EQ(d.error(), "timed out");
  EXPECT_EQ(lookups_, 1);  // no new connection was tried
  pane->reset();
}

}  // namespace
}  // namespace corvella::usage::remote
