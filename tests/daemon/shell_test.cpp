// The command a daemon session's shell runs: the local pane's rules, with
// the requester's tools folder in front of the PATH.

#include "daemon/shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvella::daemon {
namespace {

// Builds shell commands from a request and this fixed host, then checks program, folder and
// environment without running anything. The host's values differ from the requested ones, so each
// check shows which side won; TERM, for one, must change from "dumb".
panes::PaneHost host() {
  panes::PaneHost h;
  h.base_env = {"PATH=/usr/bin:/bin", "HOME=/home/u", "TERM=dumb"};
  h.bin_dir = "/daemon/own/bin";  // never used: the request decides
  h.home = "/home/u";
  h.default_shell = "/bin/bash";
  return h;
}

// Gives the first match, so a stale earlier duplicate would show up. The "=" keeps a longer name
// with the same beginning from matching, and "<unset>" tells a missing variable from an empty one.
std::string env_of(const panes::PaneCommand& c, std::string_view name) {
  for (const auto& e : c.env)
    if (e.rfind(std::string(name) + "=", 0) == 0) return e.substr(name.size() + 1);
  return "<unset>";
}

TEST(ShellCommand, FollowsTheRequestAndCarriesTheSessionId) {
  daemon_link::op::Open open;
  open.shell = "/bin/sh";
  open.cwd = "/srv/work";
  // `A` comes twice: the later value, 2, must win.
  open.env = {{"A", "1"}, {"A", "2"}, {" ", "skipped"}};
  open.path_prepend = "/opt/corvella/bin";
  auto cmd = shell_command(open, "sess-9", host());
  ASSERT_TRUE(cmd.has_value()) << cmd.error();
  EXPECT_EQ(cmd->program, "/bin/sh");
  EXPECT_TRUE(cmd->args.empty());
  EXPECT_EQ(cmd->cwd, "/srv/work");
  EXPECT_EQ(env_of(*cmd, "CORVELLA_SESSION"), "sess-9");
  EXPECT_EQ(env_of(*cmd, "TERM"), "xterm-256color");
  EXPECT_EQ(env_of(*cmd, "PATH"), "/opt/corvella/bin:/usr/bin:/bin");
  EXPECT_EQ(env_of(*cmd, "A"), "2");
}

TEST(ShellCommand, DefaultsComeFromTheDaemonsHost) {
  daemon_link::op::Open open;
  auto cmd = shell_command(open, "s", host());
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(cmd->program, "/bin/bash");
  EXPECT_EQ(cmd->cwd, "/home/u");
  EXPECT_EQ(env_of(*cmd, "PATH"), "/usr/bin:/bin") << "no folder asked for, none added";
}

}  // namespace
}  // namespace corvella::daemon
