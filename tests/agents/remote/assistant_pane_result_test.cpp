// The assistant's reading of a server pane's last answer, over the live
// connection the pane holds, against a loopback sshd.

#include "assistant/assistant.hpp"
#include "commands/dispatcher.hpp"
#include "coord/desktop_env.hpp"
#include "panes/fake_sink.hpp"
#include "remote_store_fixture.hpp"
#include "ssh/live_connections.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>

namespace corvella::agents::remote {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using testing::assistant_line;
using testing::RemoteStoreTest;
using testing::user_line;

// Wires the assistant's commands to a dispatcher as the application would call them, on top of the
// loopback server of the base fixture. The SFTP server is wrapped in a script that a test can make
// hang at will.
class AssistantPaneResult : public RemoteStoreTest {
 protected:
  void SetUp() override {
    RemoteStoreTest::SetUp();
    // While the flag file is there, each SFTP server stops itself before it
    // says a word, as a server that hangs would.
    write("held-sftp", "#!/bin/sh\n[ -e " + (home_ / "hold").string() + " ] && kill -STOP $$\nexec " +
                           RemoteStoreTest::sftp_command() + "\n");
    ::chmod((home_ / "held-sftp").c_str(), 0755);
    // The base SetUp has to run before this, since the home is filled in there or earlier and is
    // copied here.
    auto chats = std::make_shared<assistant::AssistantDeps>();
    chats->events = &sink_;
    chats->home = home_;
    // The limit of 1,500 ms keeps the hung read short, and must still be long enough for an
    // ordinary read over the loopback connection.
    assistant::register_commands(
        registry_, std::make_shared<assistant::AssistantState>(rt_.executor()),
        std::make_shared<const assistant::AssistantCommandDeps>(assistant::AssistantCommandDeps{
            .chats = chats,
            .blocking = rt_.executor(),
            .coord = coord::make_desktop_env(
                {.events = sink_, .panes = {}, .processes = nullptr, .blocking = rt_.executor()}),
            .transcript_limit = 1500ms}));
  }
  // Live connections are stopped while the server they lead to is still there, and only then is
  // the base taken down.
  void TearDown() override {
    ssh::stop_live_connections();
    RemoteStoreTest::TearDown();
  }
  // Puts the wrapper in place of the real command. The script names the base version explicitly;
  // going through this override would make it start itself again and again.
  std::string sftp_command() const override { return (home_ / "held-sftp").string(); }

  // Turns the asynchronous reply into a plain return value. The reply refers to a local promise,
  // which stays alive because get() waits for the answer before the function returns.
  commands::Result call(const bj::value& args) {
    std::promise<commands::Result> answered;
    auto got = answered.get_future();
    commands::Reply reply([&answered](commands::Result r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher_.dispatch("assistant_pane_result", args, "main", reply));
    return got.get();
  }
  // The session id equals the name of the transcript the test writes, so only the server id
  // differs between queries.
  static bj::value query(std::string_view server) {
    return bj::object{{"kind", "ssh"}, {"serverId", server}, {"agent", ""}, {"agentSession", "cl-000001"},
                      {"cwd", "/work/app"}};
  }

  panes::testing::FakeSink sink_;
  commands::Registry registry_;
  commands::ManagedState state_;
  // Declared last because its initializer uses registry_ and state_, and members are constructed
  // in the order of their declaration.
  commands::Dispatcher dispatcher_{registry_, state_, rt_.executor()};
};

TEST_F(AssistantPaneResult, ReadsOverThePanesConnectionAndGivesUpOnAHungServer) {
  write(".claude/projects/p/cl-000001.jsonl", user_line("hello") + assistant_line("hi"));
  auto pane = connect();
  ASSERT_TRUE(pane);
  ssh::register_live_connection("srv", pane);

  auto read = call(query("srv"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bj::value("hi"));
  // No connection is registered under this id, so the command answers with an error and does not
  // open one.
  auto elsewhere = call(query("other"));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "its server is not connected");

  // From now on a newly started SFTP server stops itself. The pane's connection was made earlier
  // and stays registered, so the time-out comes from the read.
  write("hold", "");
  auto hung = call(query("srv"));
  const auto held = server_->processes_named("held-sftp");
  // SIGKILL ends even a stopped process, whereas SIGTERM would wait until it is continued. It is
  // sent before the checks, so a failed one leaves no stopped server behind.
  for (const auto& own : held) own.signal(SIGKILL);
  EXPECT_FALSE(held.empty());  // the server was hanging, not gone
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "reading its transcript timed out");
}

}  // namespace
}  // namespace corvella::agents::remote
