// Fake agents started inside real panes (bash on our pseudo-terminal), seen
// through the real /proc.

#include "agents/fixture.hpp"
#include "fake_source.hpp"
#include "panes/local_connect.hpp"
#include "panes/pane_fixture.hpp"
#include "proctable/pane_report.hpp"
#include "proctable/proc_fs.hpp"
#include "proctable/session_attribution.hpp"
#include "proctable/snapshot.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvella::proctable {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How npm installs an agent: a script run by node through its shebang.
constexpr std::string_view kNodeAgent =
    "#!/usr/bin/env node\n"
    "process.stdout.write('fake-agent ' + 'up\\n');\n"
    "setInterval(() => {}, 1 << 30);\n";

// Runs three ways of installing an agent: a script on the PATH, a script inside an npm package
// folder, and a program started through a link. Each test opens panes with pane_running, then asks
// the table through detect. The table reads the real /proc, but its refreshes follow the fake
// clock, so no test has to sleep for one.
class AgentsInPanes : public ::testing::Test {
 protected:
  AgentsInPanes() {
    const auto bin = root / "bin";
    fs::create_directories(bin);
    write_script(bin / "claude");
    write_script(root / "lib/node_modules/@openai/codex/bin/codex.js");
    // The process is named after the link it was started by, "gemini", although its executable
    // link leads to proctable_fake_agent.
    fs::create_symlink(corvella::testing::bin_dir() / "proctable_fake_agent", bin / "gemini");
  }
  // Runs before the members are destroyed, so the panes are closed while the manager and the
  // folder they work in still exist.
  ~AgentsInPanes() override {
    for (const auto& id : opened) {
      f.rt.manager->disconnect(id);
      EXPECT_TRUE(f.wait_closed(id));
    }
  }

  void write_script(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this line; a script still open for
    // writing could not be executed.
    std::ofstream(path) << kNodeAgent;
    // The owner's execute bit is what lets the shell start the script through its first line.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // A bash pane in `root` that runs `command`; answers once the agent is up.
  std::string pane_running(const std::string& command) {
    panes::LocalParams params;
    params.shell = "/bin/bash";
    params.cwd = root.string();
    // Waits on the test's own thread, so the io context has to be running on another one.
    auto id =
        boost::asio::co_spawn(f.io, panes::local_connect(f.rt, {}, params), boost::asio::use_future).get();
    EXPECT_TRUE(id) << id.error();
    if (!id) return "";
    opened.push_back(*id);
    // The assignment holds for this one command. The old PATH stays at the end so that env can
    // still find node.
    EXPECT_TRUE(
        f.rt.manager->send_input(*id, "PATH=" + (root / "bin").string() + ":$PATH " + command + "\n"));
    // The typed command does not contain these words, so the terminal's echo of it cannot end the
    // wait early.
    EXPECT_TRUE(f.wait_output(*id, "fake-agent up")) << f.output_of(*id);
    return *id;
  }

  // At most two refreshes of the table until every pane shows an agent.
  PaneAgents detect(const std::vector<std::string>& ids) {
    PaneAgents found;
    for (int refresh = 0; refresh < 2 && found.size() < ids.size(); ++refresh) {
      found = process_table_snapshot(table, *f.rt.pids, ids, kAgentDetails);
      // Makes the table due for a refresh, both for a second round here and for whatever the test
      // asks after detect.
      clock.advance(kRefreshInterval);
    }
    return found;
  }

  // Before the panes, so it goes only after the shells working in it.
  corvella::testing::TempDir temp{"corvella-agents-in-panes"};
  fs::path root = temp.path();
  panes::testing::PaneFixture f;
  testing::FakeClock clock;
  ProcTable table{make_proc_fs_source(), clock.fn()};
  std::vector<std::string> opened;
};

// Agents run by node must lose both node and the script path from their arguments; the linked
// program loses only its own name.
TEST_F(AgentsInPanes, EachAgentInItsOwnPaneWithItsFlags) {
  const auto a = pane_running("claude --model opus --verbose");
  const auto b =
      pane_running("node " + (root / "lib/node_modules/@openai/codex/bin/codex.js").string() + " --yolo");
  const auto c = pane_running("gemini -y --model pro");
  const auto found = detect({a, b, c});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found.at(a).agent, AgentKind::claude);
  EXPECT_EQ(found.at(a).args, (std::vector<std::string>{"--model", "opus", "--verbose"}));
  EXPECT_EQ(found.at(a).cwd, root.string());
  EXPECT_EQ(found.at(b).agent, AgentKind::codex);
  EXPECT_EQ(found.at(b).args, std::vector<std::string>{"--yolo"});
  EXPECT_EQ(found.at(c).agent, AgentKind::gemini);
  EXPECT_EQ(found.at(c).args, (std::vector<std::string>{"-y", "--model", "pro"}));
  const auto now_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  EXPECT_LE(found.at(a).startedMs, now_ms);
  // The start must lie within the last two minutes, which catches a wrong unit or a wrong boot
  // time.
  EXPECT_GT(found.at(a).startedMs + 120'000, now_ms);

  // The home is empty, so the agents are still attributed to their panes but without a session id.
  agents::testing::TempHome home;
  const auto sessions = attribute_agent_sessions(table, *f.rt.pids, home.path(), std::vector{a, b, c});
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions.at(b).agent.args, std::vector<std::string>{"--yolo"});
  EXPECT_EQ(sessions.at(b).sessionId, std::nullopt) << "no conversation in an empty home";
}

TEST_F(AgentsInPanes, PaneWhoseShellIsUnknownIsFoundThroughItsEnvironment) {
  const auto a = pane_running("claude");
  // With the shell's pid forgotten there is nothing to walk down from; the session variable the
  // agent inherited from its pane is the only link left.
  f.rt.pids->forget_pane_pid(a);
  const auto found = detect({a});
  ASSERT_TRUE(found.contains(a));
  EXPECT_EQ(found.at(a).agent, AgentKind::claude);

  const auto report = pane_agents_answer(table, *f.rt.pids, a);
  EXPECT_TRUE(report.at("shellPid").is_null());
  EXPECT_EQ(report.at("found").at("pid").to_number<std::uint32_t>(), found.at(a).pid);
}

TEST_F(AgentsInPanes, AnAgentThatEndsLeavesItsPane) {
  const auto a = pane_running("claude");
  ASSERT_TRUE(detect({a}).contains(a));
  ASSERT_TRUE(f.rt.manager->send_input(a, "\x03"));  // ^C ends the agent, the shell stays
  // The quotes keep the echoed command line, back-in-'shell', from matching; only the output of
  // echo, back-in-shell, does, which proves that the shell is reading commands again.
  ASSERT_TRUE(f.rt.manager->send_input(a, "echo back-in-'shell'\n"));
  ASSERT_TRUE(f.wait_output(a, "back-in-shell"));
  clock.advance(kRefreshInterval);
  EXPECT_FALSE(process_table_snapshot(table, *f.rt.pids, std::vector{a}, std::nullopt).contains(a));
}

}  // namespace
}  // namespace corvella::proctable
