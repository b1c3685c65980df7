// Closing a session after its shell has gone: what the shell left running
// is ended, and whatever process has since taken the shell's pid is not.
// The daemon runs in a pid namespace of its own, where the test can hand
// the old pid to an unrelated process on purpose.

#include "daemon_link/daemon_env.hpp"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace corvella::daemon_link {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pid_namespace_of(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
}

// The living (not zombie) processes of namespace `ns` whose command line
// is exactly `argv`, by their pid as this test sees it.
std::vector<pid_t> find_in_namespace(const std::string& ns, const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t p = std::stoi(name);
    if (read_text(e.path() / "cmdline") != want || pid_namespace_of(p) != ns) continue;
    if (testing::process_state(p) != 'Z') out.push_back(p);
  }
  return out;
}

constexpr const char* kReapingInit = R"(
import os, signal, subprocess, sys
subprocess.run([sys.argv[1], "--autostart"], check=True)
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
while True:
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    signal.sigwaitinfo([signal.SIGCHLD])
)";

class DaemonInPidNamespace : public testing::DaemonEnv {
 protected:
  void SetUp() override {
    DaemonEnv::SetUp();
    const pid_t probe = spawn({"unshare", "--pid", "--fork", "--mount-proc", "true"});
    if (probe < 0 || wait_exit(probe) != 0) GTEST_SKIP() << "cannot make a pid namespace here";
    // The namespace's first process starts the daemon and then stays, so
    // the namespace outlives the daemon's starter. Like any init it reaps
    // what is left to it, and it never forks again, so the pids the test
    // hands out are not taken from under it.
    unshare_ = spawn({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--", "python3", "-c",
                      kReapingInit, testing::kDaemonExe.string()});
    ASSERT_GT(unshare_, 0);
    ASSERT_TRUE(testing::eventually([&] { return running_daemon().has_value(); }, 60s));
    ASSERT_TRUE(testing::eventually(
        [&] {
          for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const auto name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            if (testing::parent_of(std::stoi(name)) == unshare_) ns_init_ = std::stoi(name);
          }
          return ns_init_ > 0;
        },
        60s));
    ns_ = pid_namespace_of(ns_init_);
  }

  void TearDown() override {
    // Ending the namespace's first process ends everything in it; the pids
    // the daemon reports are the namespace's own and must never be
    // signalled from out here, so the daemon is gone before the base
    // class's clean-up looks for it.
    if (unshare_ > 0) {
      ::kill(unshare_, SIGKILL);
      wait_exit(unshare_);
      testing::eventually([&] { return !running_daemon().has_value(); }, 60s);
    }
    // Whatever still answers there must not be killed by its reported pid.
    std::error_code ec;
    std::filesystem::remove(socket(), ec);
    if (taker_ > 0) {
      ::kill(taker_, SIGKILL);
      wait_exit(taker_);
    }
    DaemonEnv::TearDown();
  }

  pid_t unshare_ = -1;
  pid_t ns_init_ = -1;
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
  taker_ =
      spawn({"nsenter", "--target", std::to_string(ns_init_), "--pid", "--mount", "--", "/bin/sh", "-c",
             "echo " + std::to_string(shell_pid - 1) +
                 " > /proc/sys/kernel/ns_last_pid; sleep 100001 & echo $! > " + taken.string() + "; wait"});
  ASSERT_GT(taker_, 0);
  ASSERT_TRUE(testing::eventually([&] { return !read_text(taken).empty(); }, 60s));
  ASSERT_EQ(std::stoul(read_text(taken)), shell_pid) << "the unrelated process has the shell's old pid";
  // The shell writes the pid right after its fork, before the child has
  // become `sleep`: wait for the exec.
  std::vector<pid_t> unrelated;
  ASSERT_TRUE(testing::eventually(
      [&] { return (unrelated = find_in_namespace(ns_, {"sleep", "100001"})).size() == 1; }, 60s));

  ASSERT_TRUE(c->send_op(id, op::Close{}));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(left[0]); }, 60s))
      << "what the shell left behind is ended and reaped";
  EXPECT_FALSE(testing::process_gone(unrelated[0]));
  EXPECT_NE(testing::process_state(unrelated[0]), 'Z') << "the process that took the pid was not signalled";
}

}  // namespace
}  // namespace corvella::daemon_link
