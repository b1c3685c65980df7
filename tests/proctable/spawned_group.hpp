#pragma once
// A child started in a process group of its own, ended with its whole
// group (by the group's id) when the test is done with it.

#include "support/own_process.hpp"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::proctable::testing {

class SpawnedGroup {
 public:
  explicit SpawnedGroup(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawn(&pid_, args[0], nullptr, &attr, args.data(), ::environ);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0) << argv[0];
    if (rc != 0) pid_ = 0;
  }
  ~SpawnedGroup() {
    if (pid_ <= 0) return;
    corvella::testing::OwnProcess::know(pid_).signal_group(SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  SpawnedGroup(const SpawnedGroup&) = delete;
  SpawnedGroup& operator=(const SpawnedGroup&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

}  // namespace corvella::proctable::testing
