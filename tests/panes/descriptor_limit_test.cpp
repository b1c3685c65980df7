#include "platform/descriptor_limit.hpp"
#include "platform/pty.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>

namespace corvella::platform {
namespace {

// The program raises its soft limit at start as far as the hard limit
// goes, and a shell started in a pane after that still sees the limit the
// session gave the program.
TEST(DescriptorLimit, RaisedToTheHardLimitAndGivenBackToShells) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 256) GTEST_SKIP() << "hard limit " << lim.rlim_max << " leaves nothing to raise";
  lim.rlim_cur = 256;  // as a desktop session starts programs, only lower
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);

  EXPECT_EQ(raise_descriptor_limit(), 256u);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, lim.rlim_max);
  EXPECT_EQ(raise_descriptor_limit(), 256u);  // a second call changes nothing

  auto pty = Pty::open({80, 24});
  ASSERT_TRUE(pty) << pty.error();
  auto child = spawn_on_pty(**pty, {.program = "/bin/sh", .args = {"-c", "ulimit -n"}, .env = {"PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(child) << child.error();
  (*pty)->close_slave();
  std::string out;
  char buf[256];
  while (out.find('\n') == std::string::npos) {
    auto n = (*pty)->read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  (*child)->wait();
  EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), "256") << out;
}

}  // namespace
}  // namespace corvella::platform
