// The diagnostic report of one pane.

#include "proctable/pane_report.hpp"
#include "common/json.hpp"
#include "fake_source.hpp"

#include <gtest/gtest.h>

namespace corvella::proctable {
namespace {

using testing::FakeTable;
namespace bj = boost::json;

class PaneReport : public ::testing::Test {
 protected:
  bj::object report(const std::string& id) { return pane_agents_answer(*t.table, pids, id); }
  // Throws when the pid is not among the reported processes, which fails the test at once instead
  // of handing back a dangling reference.
  const bj::object& entry(const bj::object& r, std::uint32_t pid) {
    for (const auto& e : r.at("processes").as_array())
      if (e.at("pid").to_number<std::uint32_t>() == pid) return e.as_object();
    throw std::runtime_error("no entry");
  }
  FakeTable t;
  panes::PanePids pids;
};

// Pids 101 and 200 are listed as candidates; bash and systemd show up only as ancestors, hence two
// processes.
TEST_F(PaneReport, ShellFoundAgentAndEveryCandidate) {
  t.source->add({.pid = 1, .name = "systemd", .start = 900});
  t.source->add({.pid = 100, .parent = 1, .name = "bash", .start = 1000});
  t.source->add(
      {.pid = 101,
       .parent = 100,
       .name = "node",
       .start = 1001,
       .cmd = {"node", "/n/node_modules/@anthropic-ai/claude-code/cli.js", "--verbose", "-p", "hi", "x"},
       .exe = "/usr/bin/node",
       .env = {"CORVELLA_SESSION=p"},
       .cwd = "/w/"});
  // Its environment cannot be read, so no session is known, and its --type= argument marks it as a
  // desktop helper.
  t.source->add({.pid = 200,
                 .parent = 1,
                 .name = "claude",
                 .start = 1002,
                 .cmd = {"claude", "--type=renderer"},
                 .env_refused = true});
  pids.set_pane_pid("p", 100);
  const auto r = report("p");
  EXPECT_EQ(json::to_string(r.at("shell")), R"({"pid":100,"name":"bash","start":1000})");
  // The command loses node and the script path, "/w/" loses its final slash, and start 1001
  // becomes 1001000 ms.
  EXPECT_EQ(
      json::to_string(r.at("found")),
      R"({"agent":"claude","pid":101,"args":["--verbose","-p","hi","x"],"cwd":"/w","startedMs":1001000})");
  EXPECT_EQ(r.at("processes").as_array().size(), 2u);
  // The listed command stops at "-p": the prompt "hi" and what follows are left out here, while
  // the found agent above keeps all its arguments.
  EXPECT_EQ(
      json::to_string(entry(r, 101)),
      R"({"pid":101,"name":"node","start":1001,"exe":"/usr/bin/node",)"
      R"("cmd":["node","/n/node_modules/@anthropic-ai/claude-code/cli.js","--verbose","-p"],)"
      R"("cmdRead":true,"envRead":true,"session":"p","desktop":false,"ancestors":["100:bash","1:systemd"]})");
  const auto& helper = entry(r, 200);
  EXPECT_EQ(helper.at("envRead"), bj::value(false));
  EXPECT_TRUE(helper.at("session").is_null());
  EXPECT_EQ(helper.at("desktop"), bj::value(true));
}

TEST_F(PaneReport, PaneWithoutAShellStillFindsItsAgentByEnvironment) {
  // No shell pid is set for "d", so only the CORVELLA_SESSION entry can tie the agent to the pane.
  // Parent 7 is not in the list and is shown as gone.
  t.source->add({.pid = 50, .parent = 7, .name = "codex", .cmd = {"codex"}, .env = {"CORVELLA_SESSION=d"}});
  const auto r = report("d");
  EXPECT_TRUE(r.at("shellPid").is_null());
  EXPECT_TRUE(r.at("shell").is_null());
  EXPECT_EQ(r.at("found").at("pid"), bj::value(50));
  EXPECT_EQ(json::to_string(entry(r, 50).at("ancestors")), R"x(["7:(gone)"])x");
}

TEST_F(PaneReport, ShellThatEndedShowsItsPidOnly) {
  // No process 4242 is in the source: the recorded pid is still reported, but there is no name or
  // start to show with it.
  pids.set_pane_pid("p", 4242);
  const auto r = report("p");
  EXPECT_EQ(r.at("shellPid"), bj::value(4242));
  EXPECT_TRUE(r.at("shell").is_null());
  EXPECT_TRUE(r.at("found").is_null());
}

TEST_F(PaneReport, AncestorsStopAtEight) {
  // Builds a chain of ten shells, 10 at the top and 19 at the bottom. The agent below 19 has ten
  // ancestors, and the report names the nearest eight, 19 down to 12.
  for (std::uint32_t pid = 10; pid < 20; ++pid)
    t.source->add({.pid = pid, .parent = pid == 10 ? std::nullopt : std::optional(pid - 1), .name = "sh"});
  t.source->add({.pid = 30, .parent = 19, .name = "gemini"});
  const auto r = report("x");
  EXPECT_EQ(json::to_string(entry(r, 30).at("ancestors")),
            R"(["19:sh","18:sh","17:sh","16:sh","15:sh","14:sh","13:sh","12:sh"])");
}

TEST_F(PaneReport, BrokenTableAnswersOnlyTheError) {
  // The throw breaks the table, and the answer then has no other key than the error.
  t.source->throw_on_list = true;
  EXPECT_EQ(json::to_string(report("p")), R"({"error":"process table busy"})");
}

}  // namespace
}  // namespace corvella::proctable
