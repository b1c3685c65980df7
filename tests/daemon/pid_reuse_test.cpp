// Closing a session after its shell has gone: what the shell left running
// is ended, and whatever process has since taken the shell's pid is not.
// The daemon runs in a pid namespace of its own, where the test can hand
// the old pid to an unrelated process on purpose.

#include "support/own_process.hpp"
#include "daemon_link/daemon_env.hpp"
#include "support/complete_lines.hpp"
#include "support/pid_namespace.hpp"

namespace corvella::daemon_link {
namespace {

using namespace std::chrono_literals;
using corvella::testing::complete_lines;
using corvella::testing::find_in_namespace;
using corvella::testing::wait_exit;
using testing::RawClient;

class DaemonInPidNamespace : public testing::DaemonEnv {
 protected:
  void SetUp() override {
    DaemonEnv::SetUp();
    if (!corvella::testing::PidNamespace::available()) GTEST_SKIP() << "cannot make a pid namespace here";
    // The namespace's first process starts the daemon and then stays, so
    // the namespace outlives the daemon's starter.
    ASSERT_TRUE(pidns_.start({testing::kDaemonExe.string(), "--autostart"}));
    ASSERT_TRUE(testing::eventually([&] { return running_daemon().has_value(); }, 60s));
    ns_ = pidns_.ns();
  }

  void TearDown() override {
    // Ending the namespace ends everything in it; the pids the daemon
    // reports are the namespace's own and must never be signalled from out
    // here, so the daemon is gone before the base class's clean-up looks
    // for it.
    pidns_.stop();
    testing::eventually([&] { return !running_daemon().has_value(); }, 60s);
    // Whatever still answers there must not be killed by its reported pid.
    std::error_code ec;
    std::filesystem::remove(socket(), ec);
    if (taker_ > 0) {
      corvella::testing::OwnProcess::know(taker_).signal(SIGKILL);
      wait_exit(taker_);
    }
    DaemonEnv::TearDown();
  }

  corvella::testing::PidNamespace pidns_;
  pid_t taker_ = -1;
  std::string ns_;
};

TEST_F(DaemonInPidNamespace, CloseEndsWhatTheShellLeftBehindAndNotWhatTookItsPid) {
  auto c = RawClient::connect(socket());
  ASSERT_TRUE(c.has_value());
  op::Open o;
  o.req = "r";
  o.shell = "/bin/sh";
  // A job in a session of its own outlives the shell and keeps the
  // terminal open, so the session goes on without its shell.
  o.startup = "setsid sleep 100002 & exit";
  ASSERT_TRUE(c->send_op("", o));
  auto ev = c->next_event();
  ASSERT_TRUE(ev && std::holds_alternative<event::Opened>(ev->second));
  const std::string id = std::get<event::Opened>(ev->second).id;
  const auto shell_pid = std::get<event::Opened>(ev->second).pid.value_or(0);
  ASSERT_GT(shell_pid, 1u);

  // The shell has been reaped once an attach reports no pid for it.
  ASSERT_TRUE(testing::eventually(
      [&] {
        c->send_op(id, op::Attach{1'000'000'000});
        for (;;) {
          auto e = c->next_event();
          if (!e) return false;
          if (auto* a = std::get_if<event::Attached>(&e->second)) return !a->pid.has_value();
        }
      },
      60s));
  std::vector<pid_t> left;
  ASSERT_TRUE(testing::eventually(
      [&] {
        return (left = find_in_namespace(ns_, {"sleep", "100002"})).size() == 1;
      },
      60s));

  // An unrelated process, outside the daemon's tree, takes the shell's pid.
  const auto taken = root_ / "taken";
  taker_ = pidns_.run_inside({"/bin/sh", "-c",
                              "echo " + std::to_string(shell_pid - 1) +
                                  " > /proc/sys/kernel/ns_last_pid; sleep 100001 & echo $! > " +
                                  taken.string() + "; wait"});
  ASSERT_GT(taker_, 0);
  // The pid is read once its line is whole: a read while the shell writes
  // it could meet its first digits alone.
  std::vector<std::string> taken_lines;
  ASSERT_TRUE(testing::eventually([&] { return !(taken_lines = complete_lines(taken)).empty(); }, 60s));
  ASSERT_EQ(std::stoul(taken_lines.front()), shell_pid) << "the unrelated process has the shell's old pid";
  // The shell writes the pid right after its fork, before the child has
  // become `sleep`: wait for the exec.
  std::vector<pid_t> unrelated;
  ASSERT_TRUE(testing::eventually(
      [&] {
        return (unrelated = find_in_namespace(ns_, {"sleep", "100001"})).size() == 1;
      },
      60s));

  ASSERT_TRUE(c->send_op(id, op::Close{}));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(left[0]); }, 60s))
      << "what the shell left behind is ended and reaped";
  EXPECT_FALSE(testing::process_gone(unrelated[0]));
  EXPECT_NE(testing::process_state(unrelated[0]), 'Z') << "the process that took the pid was not signalled";
}

}  // namespace
}  // namespace corvella::daemon_link
