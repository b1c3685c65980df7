#pragma once
// Runs some of this test program's own tests again in a child process
// whose session bus does not exist, so the program meets no Secret Service
// and keeps its secrets in files. The child gets a fresh home and
// `child_var` set, by which its tests know they are the child.

#include "support/temp_dir.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvella::testing {

// True when the child ran `filter` (a --gtest_filter pattern) and passed.
inline bool run_without_keyring(const char* child_var, const std::string& filter) {
  const TempDir temp{"corvella-no-keyring"};
  const std::filesystem::path& root = temp.path();
  if (root.empty()) return false;
  const std::string filter_arg = "--gtest_filter=" + filter;
  std::vector<std::string> env = {std::string(child_var) + "=1",
                                  "HOME=" + root.string(),
                                  "XDG_CONFIG_HOME=" + (root / "config").string(),
                                  "XDG_DATA_HOME=" + (root / "data").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<char*> argv = {self.data(), const_cast<char*>(filter_arg.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvella::testing
