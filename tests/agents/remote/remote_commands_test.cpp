// The five server commands as the page calls them: a pane's connection
// first, a fresh login when that fails (or none for the reply polls), and
// nothing left behind by an abandoned attempt.

#include "agents/remote/commands.hpp"
#include "agents/remote/remote_reply.hpp"
#include "agents/remote/remote_store.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "remote_store_fixture.hpp"
#include "ssh/live_connections.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>

namespace corvella::agents::remote {
namespace {

namespace fs = std::filesystem;
using ssh::testing::read_text;
using namespace std::chrono_literals;
using testing::assistant_line;
using testing::RemoteStoreTest;
using testing::user_line;
using ssh::testing::Sshd;
using ssh::testing::SshdOptions;

class RemoteAgentCommands : public RemoteStoreTest {
 protected:
  void register_with(std::chrono::milliseconds live) {
    RemoteAgentsDeps deps;
    deps.reach.dial = options_;
    deps.reach.blocking = rt_.executor();
    deps.reach.server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      ++lookups_;
      if (id != "srv") return std::unexpected(std::string("server not found"));
      return params_for(*server_);
    };
    deps.browse.live = live;
    deps.browse.fresh = corvella::testing::kPatience;
    deps.replies.live = live;
    deps.sftp.reply_limit = corvella::testing::kPatience;
    deps.rc.sftp_setup = corvella::testing::kPatience;
    deps.rc.sftp.reply_limit = corvella::testing::kPatience;
    register_commands(registry_, std::make_shared<const RemoteAgentsDeps>(std::move(deps)));
  }

  commands::Result call(std::string_view name, const boost::json::value& args) {
    std::promise<commands::Result> answered;
    auto got = answered.get_future();
    commands::Reply reply([&answered](commands::Result r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher_.dispatch(name, args, "main", reply));
    return got.get();
  }

  // A pane's connection to a server whose SFTP does not come up within any
  // of the test's limits: its subsystem waits before it starts (a script,
  // since sshd joins the subsystem's words without their quotes). It ends
  // by itself, as one that sshd starts after the test has looked would
  // otherwise outlive the test.
  std::unique_ptr<Sshd> stalled_server() {
    write("stall-sftp", "#!/bin/sh\nsleep 20\nexit 1\n");
    ::chmod((home_ / "stall-sftp").c_str(), 0755);
    auto s = std::make_unique<Sshd>(SshdOptions{.sftp_subsystem = (home_ / "stall-sftp").string()});
    trust(*s);
    return s;
  }
  static void end_stopped(const Sshd& s) {
    for (const auto& own : s.processes_named("stall-sftp")) own.signal(SIGKILL);
  }

  std::atomic<int> lookups_{0};
  commands::Registry registry_;
  commands::ManagedState state_;
  commands::Dispatcher dispatcher_{registry_, state_, rt_.executor()};
};

boost::json::value args(std::initializer_list<std::pair<boost::json::string_view, boost::json::value_ref>> members) {
  return boost::json::value(boost::json::object(members));
}

TEST_F(RemoteAgentCommands, WithoutAPaneConnection) {
  register_with(30s);
  write(".claude/projects/p/cl-000001.jsonl", user_line("hello [k]") + assistant_line("hi"));
  const std::string path = remote(".claude/projects/p/cl-000001.jsonl");
  const std::size_t sessions = server_->connection_processes();
  const struct {
    const char* command;
    boost::json::value args;
    std::string error;  // empty: an answer of `items` elements
    std::size_t items = 0;
  } cases[] = {
      {"claude_sessions_remote", args({{"serverId", "nope"}}), "server not found"},
      {"session_log_remote", args({{"serverId", "nope"}, {"path", path}}), "server not found"},
      {"claude_rc_remote", args({{"serverId", "nope"}, {"on", true}}), "server not found"},
      {"session_reply_remote", args({{"serverId", "srv"}, {"path", path}, {"key", "[k]"}}), "not connected"},
      {"session_reply_remote_id",
       args({{"serverId", "srv"}, {"agent", "claude"}, {"sessionId", "cl-000001"}, {"key", "[k]"}, {"cwd", nullptr}}),
       "not connected"},
      {"claude_sessions_remote", args({{"serverId", "srv"}}), "", 1},
      {"session_log_remote", args({{"serverId", "srv"}, {"path", path}}), "", 2},
      {"session_log_remote", args({{"serverId", "srv"}, {"path", remote("x.jsonl")}}), std::string(kOutsideStores)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = call(c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->as_array().size(), c.items);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The calls' own connections are closed when they end.
  corvella::testing::eventually([&] { return server_->connection_processes() <= sessions; });
}

TEST_F(RemoteAgentCommands, APaneConnectionServesAndARefusalIsNotRetried) {
  register_with(corvella::testing::kPatience);
  write(".claude/projects/p/cl-000001.jsonl", user_line("hello [k]") + assistant_line("hi"));
  const std::string path = remote(".claude/projects/p/cl-000001.jsonl");
  auto pane = connect();
  ssh::register_live_connection("srv", pane);

  auto listed = call("claude_sessions_remote", args({{"serverId", "srv"}}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->as_array().size(), 1u);
  // Counted once the pane's connection has served a call: sshd forks the
  // process that serves a signed-in connection just after it says yes.
  const std::size_t sessions = server_->connection_processes();
  auto reply = call("session_reply_remote", args({{"serverId", "srv"}, {"path", path}, {"key", "[k]"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, boost::json::value("hi"));
  auto by_id = call("session_reply_remote_id", args({{"serverId", "srv"}, {"agent", "claude"},
                                                     {"sessionId", "cl-000001"}, {"key", "[k]"}, {"cwd", "/work/app"}}));
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(*by_id, boost::json::value("hi"));
  auto none = call("session_reply_remote_id", args({{"serverId", "srv"}, {"agent", "codex"},
                                                    {"sessionId", "cx-000001"}, {"key", "[k]"}}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  auto refused = call("session_log_remote", args({{"serverId", "srv"}, {"path", remote(".claude/../x.jsonl")}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kOutsideStores);
  EXPECT_EQ(lookups_, 0);  // no second login for any of them
  EXPECT_EQ(server_->connection_processes(), sessions);

  // The pane's conversation for `corvella result`, over the same connection.
  auto read = run(pane_remote_transcript("srv", "claude", "cl-000001", "/work/app", std::string("hello [k]")));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, RemoteReply(std::string("hi")));
  EXPECT_FALSE(run(pane_remote_transcript("other", "claude", "cl-000001", "", std::nullopt)));
}

TEST_F(RemoteAgentCommands, ABrokenPaneConnectionGivesWayToAFreshLogin) {
  register_with(1500ms);
  write(".claude/projects/p/cl-000001.jsonl", user_line("hello [k]") + assistant_line("hi"));
  const std::string path = remote(".claude/projects/p/cl-000001.jsonl");
  Sshd no_sftp(SshdOptions{.sftp_subsystem = ""});
  trust(no_sftp);
  auto stalled = stalled_server();
  ssh::testing::warm_up(*this);

  for (Sshd* pane_server : {&no_sftp, stalled.get()}) {
    auto pane = dial(params_for(*pane_server));
    ASSERT_TRUE(pane) << pane.error();
    ssh::register_live_connection("srv", *pane);
    const auto fds = ssh::testing::open_fds();
    const auto threads = ssh::testing::live_threads();
    const int lookups = lookups_;

    auto listed = call("claude_sessions_remote", args({{"serverId", "srv"}}));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->as_array().size(), 1u);
    auto log = call("session_log_remote", args({{"serverId", "srv"}, {"path", path}}));
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(lookups_, lookups + 2);  // each went on to a login of its own
    // The reply polls have no fresh road: the pane's failure is the answer.
    auto reply = call("session_reply_remote", args({{"serverId", "srv"}, {"path", path}, {"key", "[k]"}}));
    ASSERT_FALSE(reply);
    if (pane_server == stalled.get()) {
      EXPECT_EQ(reply.error(), "timed out");
      auto read = run(pane_remote_transcript("srv", "claude", "cl-000001", "", std::nullopt, 1500ms));
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, RemoteReply(std::unexpected(std::string(kTranscriptTimedOut))));
    }

    // The pane is untouched: it still runs commands, and nothing of the
    // abandoned attempts or the fresh logins is left in this process.
    auto echoed = rt_.run(ssh::exec_command(*pane, "echo still here"));
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->out, "still here\n");
    const auto [fds_now, threads_now] = ssh::testing::settle_to(fds, threads);
    EXPECT_LE(fds_now, fds);
    EXPECT_LE(threads_now, threads);
    pane->reset();
  }
  end_stopped(*stalled);
}

TEST_F(RemoteAgentCommands, RemoteControlSwitchOnItsOwnConnection) {
  register_with(30s);
  auto pane = connect();
  ssh::register_live_connection("srv", pane);
  const std::size_t sessions = server_->connection_processes();
  auto on = call("claude_rc_remote", args({{"serverId", "srv"}, {"on", true}}));
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, boost::json::value("changed"));
  EXPECT_EQ(lookups_, 1);  // never the pane's connection
  EXPECT_TRUE(read_text(home_ / ".claude/settings.json").find("\"remoteControlAtStartup\": true") != std::string::npos);
  corvella::testing::eventually([&] { return server_->connection_processes() <= sessions; });
}

}  // namespace
}  // namespace corvella::agents::remote
