// The pane agent commands through the real dispatcher.

#include "agents/fixture.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "fake_daemon.hpp"
#include "fake_source.hpp"
#include "proctable/proctable.hpp"

#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <future>

namespace corvella::proctable {
namespace {

namespace bj = boost::json;

class PaneAgentCommands : public ::testing::Test {
 protected:
  // The home is passed as a function that captures this fixture, and the clock is the fake one, so
  // the answers depend on neither the user's home nor real time.
  PaneAgentCommands() {
    services = make_proc_services(pids, pool.get_executor(),
                                  {.source = fake.source,
                                   .daemon = daemon,
                                   .home = [this] { return home.path(); },
                                   .clock = fake.clock.fn()});
    register_commands(registry, services);
  }

  // Turns the dispatcher's reply into a plain return value. The reply refers to `answer` on this
  // stack, so the function must not return before the reply has run; get() sees to that by
  // blocking. A promise takes one value, so a second reply would throw.
  commands::Result call(std::string_view name, bj::value args) {
    std::promise<commands::Result> answer;
    commands::Reply reply([&](commands::Result r) { answer.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), "main", reply));
    return answer.get_future().get();
  }
  std::string ok(std::string_view name, bj::value args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? json::to_string(*r) : "";
  }
  static bj::value ids(std::initializer_list<const char*> list) {
    bj::array a;
    for (auto id : list) a.emplace_back(id);
    return bj::object{{"sessionIds", a}};
  }

  agents::testing::TempHome home;
  testing::FakeTable fake;
  std::shared_ptr<panes::PanePids> pids = std::make_shared<panes::PanePids>();
  std::shared_ptr<testing::FakeDaemon> daemon = std::make_shared<testing::FakeDaemon>();
  boost::asio::thread_pool pool{2};
  std::shared_ptr<ProcServices> services;
  commands::Registry registry;
  commands::ManagedState state;
  commands::Dispatcher dispatcher{registry, state, pool.get_executor()};
};

// Pane q holds only a shell, ssh-pane has no pid and p is asked for twice, so a single entry for p
// is left. The sessions answer drops the program name from args, turns the start of 1'700'000'000
// s into milliseconds, and has a null sessionId because the temporary home holds no conversation.
TEST_F(PaneAgentCommands, KindsAndSessionsOfThePanesThatRunAnAgent) {
  fake.source->add({.pid = 100, .parent = 1, .name = "bash"});
  fake.source->add({.pid = 101,
                    .parent = 100,
                    .name = "claude",
                    .start = 1'700'000'000,
                    .cmd = {"claude", "--model", "opus"},
                    .cwd = "/w"});
  fake.source->add({.pid = 200, .parent = 1, .name = "bash"});
  pids->set_pane_pid("p", 100);
  pids->set_pane_pid("q", 200);
  EXPECT_EQ(ok("pane_agents", ids({"p", "q", "ssh-pane", "p"})), R"({"p":"claude"})");
  EXPECT_EQ(
      ok("pane_agent_sessions", ids({"p", "q"})),
      R"({"p":{"agent":"claude","args":["--model","opus"],"cwd":"/w","startedMs":1700000000000,"sessionId":null}})");
}

// An empty list must not reach the process source at all, hence the count of 0. An object without
// sessionIds is an error and not an empty list.
TEST_F(PaneAgentCommands, EmptyListsAnswerEmptyObjects) {
  EXPECT_EQ(ok("pane_agents", ids({})), "{}");
  EXPECT_EQ(ok("pane_agent_sessions", ids({})), "{}");
  EXPECT_EQ(fake.source->lists, 0);
  EXPECT_FALSE(call("pane_agents", bj::object{}));
}

// An empty object would read as "no agent in these panes", so a table that cannot be listed has to
// be told apart from it.
TEST_F(PaneAgentCommands, UnusableTableIsAnErrorNotAnEmptyAnswer) {
  pids->set_pane_pid("p", 100);
  fake.source->throw_on_list = true;
  EXPECT_EQ(call("pane_agents", ids({"p"})).error(), "process table busy");
  EXPECT_EQ(call("pane_agent_sessions", ids({"p"})).error(), "process table busy");
}

// No pid is set for d beforehand. The shell is found as the daemon's child that carries d in its
// environment, and only then can gemini be found below it. Pid 6 stays recorded for the pane.
TEST_F(PaneAgentCommands, DaemonPaneShellIsDiscoveredBeforeDetection) {
  daemon->hosted = {"d"};
  daemon->pid = 5;
  fake.source->add({.pid = 5, .parent = 1, .name = "corvella-daemon"});
  fake.source->add({.pid = 6, .parent = 5, .name = "bash", .env = {"CORVELLA_SESSION=d"}});
  fake.source->add({.pid = 7, .parent = 6, .name = "gemini", .cmd = {"gemini"}});
  EXPECT_EQ(ok("pane_agents", ids({"d"})), R"({"d":"gemini"})");
  EXPECT_EQ(pids->pane_pid("d"), 6u);
}

// The same services seen through the interface that pane_process_services returns; the arguments
// again leave out the program name.
TEST_F(PaneAgentCommands, PaneProcessServicesServeTheDiagnosis) {
  fake.source->add({.pid = 100, .parent = 1, .name = "bash"});
  fake.source->add(
      {.pid = 101, .parent = 100, .name = "codex", .cmd = {"codex", "resume", "x"}, .cwd = "/w"});
  pids->set_pane_pid("p", 100);
  auto panes = pane_process_services(services);
  EXPECT_EQ(panes->pane_agents_answer("p").at("found").at("agent"), bj::value("codex"));
  const std::string pane_ids[] = {"p"};
  const auto attributed = panes->attribute_agent_sessions(pane_ids);
  ASSERT_TRUE(attributed.contains("p"));
  EXPECT_EQ(attributed.at("p").args, (std::vector<std::string>{"resume", "x"}));
  EXPECT_EQ(attributed.at("p").cwd, "/w");
}

}  // namespace
}  // namespace corvella::proctable
