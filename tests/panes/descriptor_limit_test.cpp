#include "platform/descriptor_limit.hpp"
#include "platform/pty.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace corvella::platform {
namespace {

// What `ulimit -n` says in a shell started in a pane now.
std::string shell_limit() {
  auto pty = Pty::open({80, 24});
  if (!pty) return "open: " + pty.error();
  auto child = spawn_on_pty(**pty, {.program = "/bin/sh", .args = {"-c", "ulimit -n"}, .env = {"PATH=/usr/bin:/bin"}});
  if (!child) return "spawn: " + child.error();
  (*pty)->close_slave();
  std::string out;
  char buf[256];
  while (out.find('\n') == std::string::npos) {
    auto n = (*pty)->read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  (*child)->wait();
  return out.substr(0, out.find_first_of("\r\n"));
}

// The program raises its soft limit at start as far as the hard limit
// goes, and a shell started in a pane after that still sees the limit the
// session gave the program.
TEST(DescriptorLimit, RaisedToTheHardLimitAndGivenBackToShells) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 256) GTEST_SKIP() << "hard limit " << lim.rlim_max << " leaves nothing to raise";
  lim.rlim_cur = 256;  // as a desktop session starts programs, only lower
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ::unsetenv("CORVELLA_SESSION_NOFILE");  // started by the session, not by the program

  EXPECT_EQ(raise_descriptor_limit(), 256u);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, lim.rlim_max);
  EXPECT_EQ(raise_descriptor_limit(), 256u);  // a second call changes nothing

  EXPECT_EQ(shell_limit(), "256");
}

// A process started by one that raised its limit already (the daemon, by
// the program) inherits the raised limit; its shells still get the
// session's. Run as a fresh process, the role the daemon plays.
TEST(DescriptorLimit, AChildOfARaisedProcessGivesShellsTheSessionLimit) {
  if (std::getenv("DESCRIPTOR_LIMIT_TEST_CHILD") != nullptr) {
    EXPECT_EQ(raise_descriptor_limit(), 256u);
    EXPECT_EQ(shell_limit(), "256");
    return;
  }
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 256) GTEST_SKIP() << "hard limit " << lim.rlim_max << " leaves nothing to raise";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As the raised program leaves things for the daemon it starts.
    rlimit raised = lim;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);
    ::setenv("CORVELLA_SESSION_NOFILE", "256", 1);
    ::setenv("DESCRIPTOR_LIMIT_TEST_CHILD", "1", 1);
    const std::string filter = "--gtest_filter=DescriptorLimit.AChildOfARaisedProcessGivesShellsTheSessionLimit";
    ::execl("/proc/self/exe", "descriptor_limit_child", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvella::platform
