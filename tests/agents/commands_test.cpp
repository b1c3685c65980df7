// The agents' commands through the real dispatcher.

#include "agents/agents.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace corvella::agents {
namespace {

namespace bj = boost::json;
using testing::set_mtime_ms;
using testing::TempHome;

// GoogleTest builds a new fixture for every test, so files, registrations and settings from one
// test don't reach the next.
class AgentCommands : public ::testing::Test {
 protected:
  AgentCommands() {
    // The handlers ask for the home through this function, which captures the fixture and so must
    // not outlive it.
    register_commands(registry, [this] { return home.path(); });
  }

  // Sends one command through the dispatcher and runs the io context until it has no work left, so
  // a handler that answers later still fills `answer` before it is returned.
  commands::Result call(std::string_view name, bj::object args) {
    std::optional<commands::Result> answer;
    commands::Reply reply([&](commands::Result r) { answer = std::move(r); });
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), "main", reply));
    // A context that ran out of work counts as stopped; without the restart, the second call in a
    // test would return from `run` at once.
    io.restart();
    io.run();
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  TempHome home;
  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  // Declared after the members it is built from, as members are initialised in declaration order.
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(AgentCommands, ListReadAndReply) {
  const auto file = home.write(".claude/projects/-w/conv-000001.jsonl",
                               "{\"type\":\"user\",\"sessionId\":\"conv-000001\",\"cwd\":\"/"
                               "w\",\"message\":{\"content\":\"hi [k]\"}}\n"
                               "{\"type\":\"assistant\",\"message\":{\"content\":\"hello\"}}\n");
  // Not a whole second, so a time cut to seconds would show as 1000000 in the listing.
  set_mtime_ms(file, 1'000'123);
  EXPECT_EQ(
      json::to_string(call("claude_sessions_local", {}).value()),
      R"([{"sessionId":"conv-000001","agent":"claude","title":"hi [k]","cwd":"/w","mtimeMs":1000123,"path":")" +
          file.string() + R"("}])");
  EXPECT_EQ(json::to_string(call("session_log_local", {{"path", file.string()}}).value()),
            R"([{"role":"user","text":"hi [k]"},{"role":"assistant","text":"hello"}])");
  EXPECT_EQ(call("session_log_local", {{"path", (home / "x").string()}}).error().substr(0, 5), "open ");
  EXPECT_EQ(call("session_reply_local", {{"agent", "claude"}, {"sessionId", "conv-000001"}, {"key", "[k]"}})
                .value(),
            bj::value("hello"));
  // A key found in no message answers null, while an unknown conversation below is an error.
  EXPECT_TRUE(call("session_reply_local", {{"agent", "claude"}, {"sessionId", "conv-000001"}, {"key", "[z]"}})
                  .value()
                  .is_null());
  EXPECT_EQ(
      call("session_reply_local", {{"agent", "codex"}, {"sessionId", "conv-000001"}, {"key", "[k]"}}).error(),
      "no such conversation");
  EXPECT_EQ(call("agent_session_exists", {{"agent", "claude"}, {"sessionId", "conv-000001"}}).value(),
            bj::value(true));
  EXPECT_EQ(call("agent_session_exists", {{"agent", "gemini"}, {"sessionId", "conv-000001"}}).value(),
            bj::value(false));
}

TEST_F(AgentCommands, RemoteControlSetting) {
  EXPECT_EQ(call("claude_rc_local", {{"on", true}}).value(), bj::value("changed"));
  // Repeats the call on the same home: the first one must have been stored.
  EXPECT_EQ(call("claude_rc_local", {{"on", true}}).value(), bj::value("unchanged"));
  EXPECT_FALSE(call("claude_rc_local", {{"on", "yes"}}).has_value());  // refused by the argument check
}

}  // namespace
}  // namespace corvella::agents
