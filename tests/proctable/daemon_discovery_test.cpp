// Finding daemon-hosted shells: the pairing rules, the environment match,
// the 10 s throttle, and one run over a real fake daemon's process tree.

#include "proctable/daemon_discovery.hpp"
#include "fake_daemon.hpp"
#include "fake_source.hpp"
#include "proctable/proc_fs.hpp"
#include "spawned_group.hpp"
#include "support/patience.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace corvella::proctable {
namespace {

using namespace std::chrono_literals;
using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;
using Known = std::unordered_map<std::string, std::uint32_t>;
using testing::FakeDaemon;

struct PairCase {
  const char* what;
  std::vector<DaemonSessionRecord> sessions;
  std::vector<ChildRecord> children;
  Known known;
  Pairs want;
};

// Both lists are taken in order of start time, so shells given as 30, 10, 20 line up with s1 to s3
// as 10, 20, 30, at most 2 s apart. One mismatch drops the whole pairing: unequal counts, equal
// starts on either side, a gap over 3 s, or a known pid that disagrees.
TEST(PairSessionsByStart, AllOrNothing) {
  const std::vector<DaemonSessionRecord> three{{"s1", 1000}, {"s2", 1100}, {"s3", 1200}};
  const std::vector<ChildRecord> shells{{30, 1201}, {10, 1000}, {20, 1102}};
  const PairCase cases[] = {
      {"the one without a pid is recorded; known ones are left",
       three,
       shells,
       {{"s1", 10}, {"s2", 20}},
       {{"s3", 30}}},
      {"a shell that outlived its session", three, {{10, 1000}, {20, 1100}, {30, 1200}, {40, 1300}}, {}, {}},
      {"two sessions started in the same second",
       {{"s1", 1000}, {"s2", 1000}},
       {{10, 1000}, {20, 1001}},
       {},
       {}},
      {"two shells started in the same second",
       {{"s1", 1000}, {"s2", 1001}},
       {{10, 1000}, {20, 1000}},
       {},
       {}},
      {"known with another pid", three, shells, {{"s2", 99}}, {}},
      {"3 s apart pairs", {{"s1", 1000}}, {{10, 1003}}, {}, {{"s1", 10}}},
      {"4 s apart does not", {{"s1", 1004}}, {{10, 1000}}, {}, {}},
      {"no sessions", {}, {}, {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pair_sessions_by_start(c.sessions, c.children, c.known), c.want) << c.what;
}

// The console host is left out though it is a direct child, and claude is left out as a
// grandchild. Counting either would upset the pairing, which needs as many shells as sessions.
TEST(ChildProcesses, DirectChildrenWithoutConsoleHosts) {
  testing::FakeTable t;
  t.source->add({.pid = 5, .parent = 1, .name = "corvella-daemon"});
  t.source->add({.pid = 6, .parent = 5, .name = "bash", .start = 1001});
  t.source->add({.pid = 7, .parent = 5, .name = "conhost.exe"});
  t.source->add({.pid = 8, .parent = 6, .name = "claude"});
  const auto children = child_processes(*t.table, 5);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].pid, 6u);
  EXPECT_EQ(children[0].start_time, 1001u);
}

// Two shells name a: pid 6 is recorded and pid 7 then finds the pane taken. The known pane keeps
// pid 70 although pid 8 carries its id, and a refused environment matches nothing and does not
// make the call fail. The result counts new entries only, so it is 1.
TEST(MatchByEnvironment, RecordsEachMissingPaneOnce) {
  testing::FakeTable t;
  panes::PanePids pids;
  pids.set_pane_pid("known", 70);
  t.source->add({.pid = 5, .parent = 1, .name = "corvella-daemon"});
  t.source->add({.pid = 6, .parent = 5, .name = "bash", .env = {"CORVELLA_SESSION=a"}});
  t.source->add({.pid = 7, .parent = 5, .name = "bash", .env = {"CORVELLA_SESSION=a"}});
  t.source->add({.pid = 8, .parent = 5, .name = "bash", .env = {"CORVELLA_SESSION=known"}});
  t.source->add({.pid = 9, .parent = 5, .name = "bash", .env_refused = true});
  const std::string ids[] = {"a", "known", "b"};
  EXPECT_EQ(match_daemon_shells_by_env(*t.table, pids, 5, ids), 1u);
  EXPECT_EQ(pids.pane_pid("a"), 6u);
  EXPECT_EQ(pids.pane_pid("known"), 70u);
  EXPECT_FALSE(pids.has_pane_pid("b"));
  EXPECT_EQ(match_daemon_shells_by_env(*t.table, pids, 5, {}), 0u);
}

// The session is 100 s old and the present is fixed at 1100, which puts its start at 1000, the
// same as pid 6. That shell has no CORVELLA_SESSION, so unless a test adds one the pane can only
// be found by start time.
class Discovery : public ::testing::Test {
 protected:
  Discovery() {
    t.source->add({.pid = 5, .parent = 1, .name = "corvella-daemon"});
    t.source->add({.pid = 6, .parent = 5, .name = "bash", .start = 1000});
    daemon->hosted = {"d1"};
    daemon->pid = 5;
    daemon->sessions = {{"d1", std::nullopt, 100, true}};
  }
  void discover(std::vector<std::string> ids) {
    boost::asio::co_spawn(pool, discovery.discover_daemon_shells(std::move(ids)), boost::asio::use_future)
        .get();
  }
  void forget() { pids->forget_pane_pid("d1"); }

  testing::FakeTable t;
  std::shared_ptr<panes::PanePids> pids = std::make_shared<panes::PanePids>();
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  boost::asio::thread_pool pool{2};
  // Two time sources: the fake clock that tests advance drives the 10 s throttle, while the fixed
  // 1100 is the present in seconds from which session ages are subtracted.
  DaemonDiscovery discovery{t.table, pids, daemon, pool.get_executor(), t.clock.fn(), [] { return 1100; }};
};

// Forgetting the pid makes the pane missing again, so at 5 s only the throttle holds discovery
// back. At exactly 10 s the next attempt is let through.
TEST_F(Discovery, AtMostOnceInTenSeconds) {
  discover({"d1"});
  EXPECT_EQ(pids->pane_pid("d1"), 6u) << "paired by start time";
  EXPECT_EQ(daemon->lists, 1);
  forget();
  t.clock.advance(5s);
  discover({"d1"});
  EXPECT_FALSE(pids->has_pane_pid("d1"));
  t.clock.advance(5s);
  discover({"d1"});
  EXPECT_EQ(pids->pane_pid("d1"), 6u);
  EXPECT_EQ(daemon->lists, 2);
}

TEST_F(Discovery, PaneWithAShellOrNotHostedStartsNothing) {
  pids->set_pane_pid("d1", 6);
  discover({"d1", "local-pane"});
  forget();
  discover({"d1"});  // not held off: the first call never took its turn
  EXPECT_EQ(daemon->lists, 1);
}

// A daemon pid of 0 stands for a missing hello. That attempt still uses up the turn, so setting
// the pid without moving the clock changes nothing. After 10 s the lost connection stops the next
// attempt.
TEST_F(Discovery, WithoutHelloOrConnectionNothingButTheTurnIsTaken) {
  daemon->pid = 0;
  discover({"d1"});
  daemon->pid = 5;
  discover({"d1"});
  EXPECT_EQ(daemon->lists, 0) << "the first attempt still holds the next off";
  t.clock.advance(10s);
  daemon->live = false;
  discover({"d1"});
  EXPECT_EQ(daemon->lists, 0);
  EXPECT_FALSE(pids->has_pane_pid("d1"));
}

// Once the environment has settled the pane none is missing, so the daemon is not asked for its
// sessions.
TEST_F(Discovery, EnvironmentMatchSparesTheSessionList) {
  t.source->procs[6].env = {"CORVELLA_SESSION=d1"};
  discover({"d1"});
  EXPECT_EQ(pids->pane_pid("d1"), 6u);
  EXPECT_EQ(daemon->lists, 0);
}

// The listed session is 100 s old and would fit pid 6 by start time. Since d1 is not in the list,
// nothing is paired, not even that one.
TEST_F(Discovery, ListWithoutTheMissingPanesPairsNothing) {
  daemon->sessions = {{"other", std::nullopt, 100, false}};
  discover({"d1"});
  EXPECT_FALSE(pids->has_pane_pid("d1"));
  EXPECT_FALSE(pids->has_pane_pid("other"));
}

// The whole command line of `pid`, NULs and all.
std::string command_line(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 1.2 s pause makes the shells' start times differ even in whole seconds, as the pairing
// needs. `env -u` removes a variable the test itself may have inherited, and the final `wait`
// keeps the parent running.
TEST(DiscoveryRealTree, FakeDaemonShellsFoundByEnvironmentThenStartTime) {
  // A stand-in daemon: its first shell carries the pane id, its second
  // (started well over a second later) does not.
  testing::SpawnedGroup fake_daemon(
      {"/bin/sh", "-c",
       "CORVELLA_SESSION=real-d1 sleep 300 & sleep 1.2; env -u CORVELLA_SESSION sleep 300 & wait"});
  ASSERT_GT(fake_daemon.pid(), 0);

  auto table = std::make_shared<ProcTable>(make_proc_fs_source());
  auto pids = std::make_shared<panes::PanePids>();
  auto daemon = std::make_shared<FakeDaemon>();
  daemon->hosted = {"real-d1", "real-d2"};
  daemon->pid = static_cast<std::uint32_t>(fake_daemon.pid());
  // Both shells are up once the pause between them has ended, however
  // long a busy machine takes to get there.
  const std::string shell_line("sleep\0" "300\0", 10);
  std::vector<ChildRecord> shells;
  // Counting two children is not enough: the `sleep 1.2` between them is a child too, and a new
  // child shows another command line until it has become `sleep 300`.
  ASSERT_TRUE(corvella::testing::eventually([&] {
    shells = child_processes(*table, daemon->pid);
    return shells.size() == 2 &&
           std::ranges::all_of(shells, [&](const auto& c) { return command_line(c.pid) == shell_line; });
  }));
  std::ranges::sort(shells, {}, &ChildRecord::start_time);
  // The daemon lists each session with its shell's age, as it counts it.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  // Discovery turns each age back into a start by its own, slightly later clock, and the 3 s
  // tolerance absorbs the difference. real-d1 is listed although its environment already settles
  // it, so the counts match and its known pid has to agree with the pairing.
  daemon->sessions = {{"real-d1", std::nullopt, now - shells[0].start_time, true},
                      {"real-d2", std::nullopt, now - shells[1].start_time, true}};
  boost::asio::thread_pool pool{2};
  DaemonDiscovery discovery(table, pids, daemon, pool.get_executor());
  boost::asio::co_spawn(pool, discovery.discover_daemon_shells({"real-d1", "real-d2"}),
                        boost::asio::use_future)
      .get();

  ASSERT_TRUE(pids->has_pane_pid("real-d1"));
  ASSERT_TRUE(pids->has_pane_pid("real-d2"));
  EXPECT_EQ(pids->pane_pid("real-d1"), shells[0].pid);
  EXPECT_EQ(pids->pane_pid("real-d2"), shells[1].pid);
}

}  // namespace
}  // namespace corvella::proctable
