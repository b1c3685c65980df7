// The process table's search for pane agents, over a fake process list.

#include "proctable/snapshot.hpp"
#include "fake_source.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvella::proctable {
namespace {

using namespace std::chrono_literals;
using testing::FakeProc;
using testing::FakeTable;

// Each test fills the fake source, names the panes' shells in pids and takes snapshots. Between
// two snapshots the clock has to move past the refresh interval, or the second one works on the
// same process list.
class Snapshot : public ::testing::Test {
 protected:
  PaneAgents snap(std::vector<std::string> ids, std::optional<DetailRequest> detail = kAgentDetails) {
    return process_table_snapshot(*t.table, pids, ids, detail);
  }
  // The shell gets the default start of 1000. Children added without a start share it, so they
  // pass the check that a parent is not younger than its child.
  void shell(const std::string& session, std::uint32_t pid, std::uint32_t parent = 1) {
    t.source->add({.pid = pid, .parent = parent, .name = "bash", .cmd = {"bash"}});
    pids.set_pane_pid(session, pid);
  }

  FakeTable t;
  panes::PanePids pids;
};

TEST_F(Snapshot, EmptyListAnswersAtOnceWithoutRefreshing) {
  EXPECT_TRUE(snap({}).empty());
  EXPECT_EQ(t.source->lists, 0);
}

// The first snapshot reads the list at 0 ms. At 1000 and 1499 ms the old list still answers,
// without pid 101; at exactly 1500 ms the list is read again and shows it.
TEST_F(Snapshot, RefreshesAtMostEveryOneAndAHalfSeconds) {
  shell("p", 100);
  snap({"p"});
  EXPECT_EQ(t.source->lists, 1);
  t.source->add({.pid = 101, .parent = 100, .name = "claude", .cmd = {"claude"}});
  t.clock.advance(1s);
  EXPECT_TRUE(snap({"p"}).empty()) << "a process started since is not seen within 1.5 s";
  EXPECT_EQ(t.source->lists, 1);
  t.clock.advance(499ms);
  EXPECT_TRUE(snap({"p"}).empty());
  t.clock.advance(1ms);
  EXPECT_EQ(snap({"p"}).at("p").pid, 101u);
  EXPECT_EQ(t.source->lists, 2);
}

TEST_F(Snapshot, NativeAgentBelowTheShell) {
  shell("p", 100);
  t.source->add({.pid = 101,
                 .parent = 100,
                 .name = "claude",
                 .start = 1'700'000'000,
                 .cmd = {"/home/u/.local/bin/claude", "--model", "opus"},
                 .cwd = "/home/u/work/"});
  const auto found = snap({"p"});
  ASSERT_TRUE(found.contains("p"));
  // The program's path is not among the arguments, the folder loses its final slash, and the start
  // goes from seconds to milliseconds.
  EXPECT_EQ(found.at("p"),
            (PaneAgent{AgentKind::claude, 101, {"--model", "opus"}, "/home/u/work", 1'700'000'000'000}));
}

// "--no-warnings" stands before the script and belongs to node, so only "--yolo" is the agent's.
// The source has no folder for this process, so cwd stays empty.
TEST_F(Snapshot, NpmScriptKeepsOnlyTheArgumentsAfterTheScript) {
  shell("p", 100);
  t.source->add(
      {.pid = 101,
       .parent = 100,
       .name = "node",
       .cmd = {"node", "--no-warnings", "/usr/lib/node_modules/@openai/codex/bin/codex.js", "--yolo"}});
  const auto found = snap({"p"});
  EXPECT_EQ(found.at("p").agent, AgentKind::codex);
  EXPECT_EQ(found.at("p").args, std::vector<std::string>{"--yolo"});
  EXPECT_EQ(found.at("p").cwd, std::nullopt);
}

// Both processes look like codex and both are below the shell. The launcher is nearer to it, yet
// the native child is the one to report.
TEST_F(Snapshot, NativeChildOfANodeLauncherWins) {
  shell("p", 100);
  t.source->add({.pid = 101,
                 .parent = 100,
                 .name = "node",
                 .cmd = {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js", "-m", "x"}});
  t.source->add({.pid = 102,
                 .parent = 101,
                 .name = "codex",
                 .cmd = {"/usr/lib/node_modules/@openai/codex/vendor/codex", "-m", "x"}});
  EXPECT_EQ(snap({"p"}).at("p").pid, 102u);
}

// The name and the command say claude, but a --type= argument marks a helper process, and there is
// no other candidate.
TEST_F(Snapshot, HelperSubProcessIsNotConfirmed) {
  shell("p", 100);
  t.source->add({.pid = 101, .parent = 100, .name = "claude", .cmd = {"claude", "--type=gpu-process"}});
  EXPECT_TRUE(snap({"p"}).empty());
}

TEST_F(Snapshot, ParentStartedAfterItsChildIsAReusedPid) {
  // The shell (pid 100) started at 1000; a child claiming it as parent but
  // started earlier belonged to an earlier process with the same pid.
  const std::pair<std::uint64_t, bool> cases[] = {{998, false}, {999, true}, {1000, true}, {0, true}};
  for (auto [child_start, seen] : cases) {
    FakeTable fresh;
    panes::PanePids shells;
    shells.set_pane_pid("p", 100);
    fresh.source->add({.pid = 100, .parent = 1, .name = "bash"});
    fresh.source->add({.pid = 101, .parent = 100, .name = "gemini", .start = child_start, .cmd = {"gemini"}});
    const std::string ids[] = {"p"};
    EXPECT_EQ(process_table_snapshot(*fresh.table, shells, ids, std::nullopt).contains("p"), seen)
        << child_start;
  }
}

// Pids 101 to 105 are levels one to five below the shell, and the agent is on level six. The walk
// does not reach it, so the pane shows it only once its environment names "p".
TEST_F(Snapshot, SixLevelsDownOnlyTheEnvironmentFinds) {
  shell("p", 100);
  std::uint32_t parent = 100;
  for (std::uint32_t pid = 101; pid <= 105; ++pid) {
    t.source->add({.pid = pid, .parent = parent, .name = "sh", .cmd = {"sh"}});
    parent = pid;
  }
  t.source->add(
      {.pid = 106, .parent = 105, .name = "claude", .cmd = {"claude"}, .env = {"CORVELLA_SESSION=other"}});
  EXPECT_TRUE(snap({"p"}).empty()) << "six levels is past the walk";
  t.source->procs[106].env = {"CORVELLA_SESSION=p"};
  t.clock.advance(2s);
  t.source->remove(106);  // a new process: its environment is read afresh
  // The later start makes this a new process to the table. With the old start, the environment
  // already read, naming "other", would still count.
  t.source->add({.pid = 106,
                 .parent = 105,
                 .name = "claude",
                 .start = 1001,
                 .cmd = {"claude"},
                 .env = {"CORVELLA_SESSION=p"}});
  EXPECT_EQ(snap({"p"}).at("p").pid, 106u);
}

// No shell is known for this pane, so the agent is matched by the session variable, which need not
// come first in the environment.
TEST_F(Snapshot, PaneWithoutAShellIsFoundByItsEnvironment) {
  t.source->add({.pid = 50,
                 .parent = 1,
                 .name = "node",
                 .cmd = {"node", "/x/node_modules/@google/gemini-cli/dist/index.js", "-y"},
                 .env = {"HOME=/root", "CORVELLA_SESSION=daemon-1"}});
  const auto found = snap({"daemon-1"});
  EXPECT_EQ(found.at("daemon-1").agent, AgentKind::gemini);
  EXPECT_EQ(found.at("daemon-1").args, std::vector<std::string>{"-y"});
}

struct GroupCase {
  const char* what;
  std::vector<FakeProc> procs;
  // The pid the pane should show, or nothing when no process may be chosen.
  std::optional<std::uint32_t> want;
};

// No shell is set, so each group is formed by the environment alone. A root is a process whose
// parent is not in the group: 20 wins over its child 21 although 21 has the earlier start, and 50
// and 51, each the other's parent, leave no root and so no agent.
TEST_F(Snapshot, EnvironmentGroupChoosesTheRootEarliestThenSmallestPid) {
  const auto agent = [](std::uint32_t pid, std::uint32_t parent, std::uint64_t start) {
    return FakeProc{.pid = pid,
                    .parent = parent,
                    .name = "claude",
                    .start = start,
                    .cmd = {"claude"},
                    .env = {"CORVELLA_SESSION=s"}};
  };
  const GroupCase cases[] = {
      {"parent over its child", {agent(20, 1, 1005), agent(21, 20, 1000)}, 20},
      {"unrelated: earlier", {agent(30, 1, 1002), agent(31, 1, 1001)}, 31},
      {"same second: smaller pid", {agent(41, 1, 1001), agent(40, 1, 1001)}, 40},
      {"no root", {agent(50, 51, 1000), agent(51, 50, 1000)}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new table for each case, so that processes and cached details of one case cannot reach the
    // next.
    FakeTable fresh;
    for (const auto& p : c.procs) fresh.source->add(p);
    const std::string ids[] = {"s"};
    const auto found = process_table_snapshot(*fresh.table, pids, ids, std::nullopt);
    EXPECT_EQ(found.contains("s") ? std::optional(found.at("s").pid) : std::nullopt, c.want) << c.what;
  }
}

// The agent sits below the shell of "a" but carries the session of "b", as when a variable is
// passed on. The walk decides first and takes it out of the search by environment, so "b" stays
// empty.
TEST_F(Snapshot, WalkConfirmedPaneIsNeverMatchedByEnvironment) {
  shell("a", 100);
  t.source->add(
      {.pid = 101, .parent = 100, .name = "codex", .cmd = {"codex"}, .env = {"CORVELLA_SESSION=b"}});
  const auto found = snap({"a", "b"});
  EXPECT_EQ(found.at("a").pid, 101u);
  EXPECT_FALSE(found.contains("b")) << "the walk's agent is not a candidate for another pane";
}

// Plain node counts as a possible agent too, so the first pass reads two environments. The second
// pass reads none, and the third only that of the new pid 61, which makes three.
TEST_F(Snapshot, EnvironmentIsAskedForOncePerProcess) {
  t.source->add({.pid = 60, .parent = 1, .name = "node", .cmd = {"node", "server.js"}, .env = {"A=1"}});
  t.source->add({.pid = 61, .parent = 1, .name = "claude", .cmd = {"claude"}, .env_refused = true});
  snap({"x"});
  EXPECT_EQ(t.source->env_reads, 2);
  t.clock.advance(2s);
  snap({"x"});
  EXPECT_EQ(t.source->env_reads, 2) << "a refused read is not repeated either";
  // Pid 61 now names a new process: its environment is asked for again.
  t.source->add({.pid = 61,
                 .parent = 1,
                 .name = "claude",
                 .start = 2000,
                 .cmd = {"claude"},
                 .env = {"CORVELLA_SESSION=x"}});
  t.clock.advance(2s);
  EXPECT_EQ(snap({"x"}).at("x").pid, 61u);
  EXPECT_EQ(t.source->env_reads, 3);
}

// The clock stands still, so both snapshots use one process list. The folder is read for each
// snapshot because a process can change it; the command line comes from the first read, so
// "--changed" does not appear.
TEST_F(Snapshot, WorkingFolderIsReadAgainEveryTimeTheCommandLineOnce) {
  shell("p", 100);
  t.source->add({.pid = 101, .parent = 100, .name = "opencode", .cmd = {"opencode"}, .cwd = "/a"});
  EXPECT_EQ(snap({"p"}).at("p").cwd, "/a");
  t.source->procs[101].cwd = "/b";
  t.source->procs[101].cmd = {"opencode", "--changed"};
  const auto again = snap({"p"});
  EXPECT_EQ(again.at("p").cwd, "/b");
  EXPECT_TRUE(again.at("p").args.empty());
  // One read in all: the agent's. The shell's command line is never asked for.
  EXPECT_EQ(t.source->cmd_reads, 1);
}

// The first owner of pid 101 runs an ordinary script and is rejected. The second has the same name
// and parent and differs only in its start and command, so a command line kept by pid alone would
// hide the agent.
TEST_F(Snapshot, DetailsOfAnEndedProcessDoNotPassToTheNextOwnerOfItsPid) {
  shell("p", 100);
  t.source->add({.pid = 101, .parent = 100, .name = "node", .cmd = {"node", "/srv/app.js"}});
  EXPECT_TRUE(snap({"p"}).empty());
  t.source->add({.pid = 101,
                 .parent = 100,
                 .name = "node",
                 .start = 1500,
                 .cmd = {"node", "/n/node_modules/@anthropic-ai/claude-code/cli.js"}});
  t.clock.advance(2s);
  EXPECT_EQ(snap({"p"}).at("p").agent, AgentKind::claude);
}

// An exec changes the name and the command line but not the pid or the start, so those two cannot
// show that kept details are out of date.
struct ExecCase {
  const char* what;
  FakeProc launcher;  // what runs first under the pid
  FakeProc agent;     // what it runs exec into: same pid, same start
};

TEST_F(Snapshot, AnAgentStartedThroughALauncherThatExecsIsStillFoundOnceItRuns) {
  const ExecCase cases[] = {
      {"a shell script named after the agent",
       {.name = "claude", .cmd = {"/bin/sh", "/home/u/bin/claude", "brief"}},
       {.name = "node", .cmd = {"/usr/bin/node", "/home/u/claude.mjs", "brief"}}},
      {"an npm link run by env",
       {.name = "claude", .cmd = {"/usr/bin/env", "node", "/usr/local/bin/claude", "brief"}},
       {.name = "node", .cmd = {"node", "/usr/local/bin/claude", "brief"}}},
  };
  // Found below the pane's shell, and by its environment in a pane without one.
  for (const bool walked : {true, false}) {
    for (const auto& c : cases) {
      const std::string why = std::string(c.what) + (walked ? ", below the shell" : ", by its environment");
      FakeTable fresh;
      panes::PanePids shells;
      if (walked) {
        fresh.source->add({.pid = 100, .parent = 1, .name = "bash", .cmd = {"bash"}});
        shells.set_pane_pid("p", 100);
      }
      // The pane's agent and its arguments, as a pass finds them with `proc` under pid 101.
      const auto run = [&](FakeProc proc) -> std::optional<std::pair<AgentKind, std::vector<std::string>>> {
        proc.pid = 101;
        proc.parent = walked ? 100 : 1;
        proc.env = {"CORVELLA_SESSION=p"};
        fresh.source->add(std::move(proc));
        const std::string ids[] = {"p"};
        const auto found = process_table_snapshot(*fresh.table, shells, ids, kAgentDetails);
        if (!found.contains("p")) return std::nullopt;
        return std::pair(found.at("p").agent, found.at("p").args);
      };
      const auto brief = std::pair(AgentKind::claude, std::vector<std::string>{"brief"});
      // While the launcher runs only the kind is checked, not the arguments, which are still those
      // of its own command line.
      EXPECT_EQ(run(c.launcher).transform([](auto a) { return a.first; }), AgentKind::claude) << why;
      // Past the 1.5 s interval, so the next pass reads the list again and meets the new name
      // under the old pid and start.
      fresh.clock.advance(2s);
      EXPECT_EQ(run(c.agent), brief) << why << ": the agent was lost once its launcher handed over";
    }
  }
}

// The result is keyed by session id, so asking twice for a pane does not add a second entry.
TEST_F(Snapshot, RepeatedIdsGiveOneEntry) {
  shell("p", 100);
  t.source->add({.pid = 101, .parent = 100, .name = "claude", .cmd = {"claude"}});
  EXPECT_EQ(snap({"p", "p"}).size(), 1u);
}

// "C:\" must keep its separator, since "C:" alone means the current folder on that drive. "//" is
// left whole, while "C:/work//" loses both slashes.
TEST(TrimTrailingSeparators, RootsKeepTheirSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/", "/home/u"}, {"/home/u", "/home/u"},   {"/", "/"}, {"//", "//"}, {"C:\\work\\", "C:\\work"},
      {"C:\\", "C:\\"},        {"C:/work//", "C:/work"}, {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(trim_trailing_separators(in), out) << in;
}

// The largest input that still fits is 18446744073709551, giving 18446744073709551000. One second
// more would pass the 64-bit maximum, and the result is held at that maximum instead of wrapping
// to a small number.
TEST(SecondsToMs, Saturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(seconds_to_ms(0), 0u);
  EXPECT_EQ(seconds_to_ms(kMax / 1000), kMax / 1000 * 1000);
  EXPECT_EQ(seconds_to_ms(kMax / 1000 + 1), kMax);
}

// A throw while listing marks the table broken for its lifetime: the source works again and the
// interval has passed, but the snapshot stays empty. The detection of kinds reports the state as
// an error, which a snapshot cannot.
TEST_F(Snapshot, BrokenTableAnswersEmptyForGood) {
  shell("p", 100);
  t.source->add({.pid = 101, .parent = 100, .name = "claude", .cmd = {"claude"}});
  t.source->throw_on_list = true;
  EXPECT_TRUE(snap({"p"}).empty());
  EXPECT_TRUE(t.table->broken());
  t.source->throw_on_list = false;
  t.clock.advance(5s);
  EXPECT_TRUE(snap({"p"}).empty());
  const std::string ids[] = {"p"};
  EXPECT_EQ(detect_pane_agent_kinds(*t.table, pids, ids).error(), "process table busy");
}

// A returned error, unlike a throw, leaves the table usable. The clock never moves here, so the
// detection after the reset also shows that a failed list does not start the refresh interval.
TEST_F(Snapshot, DetectionTellsAnUnreadableListFromNoAgents) {
  shell("p", 100);
  t.source->add({.pid = 101, .parent = 100, .name = "claude", .cmd = {"claude"}});
  t.source->list_error = "list \"/proc\": Permission denied (os error 13)";
  const std::string ids[] = {"p"};
  EXPECT_EQ(detect_pane_agent_kinds(*t.table, pids, ids).error(), *t.source->list_error);
  EXPECT_TRUE(snap({"p"}).empty());
  EXPECT_FALSE(t.table->broken()) << "a failed list is tried again, not held against the table";
  t.source->list_error.reset();
  const auto kinds = detect_pane_agent_kinds(*t.table, pids, ids);
  ASSERT_TRUE(kinds);
  EXPECT_EQ(kinds->at("p"), AgentKind::claude);
  EXPECT_EQ(t.source->cwd_reads, 0) << "the cheap detection reads no working folders";
  // No ids is an answer with no agents, not an error.
  EXPECT_TRUE(detect_pane_agent_kinds(*t.table, pids, {}).value().empty());
}

}  // namespace
}  // namespace corvella::proctable
