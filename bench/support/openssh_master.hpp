#pragma once
// The peer the linked-PC benchmarks measure beside their own road: an
// OpenSSH master connection to a loopback sshd, through which each
// `ssh -S <socket> host true` is one round trip over a connection already
// made, as a link keeps its own. Also the percentiles both print.

#include "support/own_process.hpp"
#include "ssh/peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvella::bench {

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Starts a program (no shell between, found on PATH) with `env` (none:
// this process's), its input from /dev/null and its output into `out`
// (-1: this process's): its pid, or -1.
inline pid_t spawn_program(const std::vector<std::string>& args,
                           const std::vector<std::string>* env = nullptr, int out = -1) {
  auto pointers = [](const std::vector<std::string>& words) {
    std::vector<char*> p;
    for (const auto& w : words) p.push_back(const_cast<char*>(w.c_str()));
    p.push_back(nullptr);
    return p;
  };
  auto argv = pointers(args);
  std::vector<char*> envp = env ? pointers(*env) : std::vector<char*>{};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env ? envp.data() : environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Whether program `pid` exited 0, once it ended.
inline bool exited_well(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program as spawn_program does and waits for it: true when it exited 0.
inline bool run_program(const std::vector<std::string>& args) {
  return exited_well(spawn_program(args));
}

class OpenSshMaster {
 public:
  // Signs in as the test account on the loopback `port` with `key`; the
  // master's control socket is `ctl`.
  OpenSshMaster(std::filesystem::path key, std::uint16_t port, std::filesystem::path ctl)
      : key_(std::move(key)), port_(port), ctl_(std::move(ctl)) {
    // The master stays in the foreground as a child of this run until told to exit.
    pid_ = spawn_program(words({"-M", "-N", target()}));
  }
  ~OpenSshMaster() {
    if (pid_ <= 0) return;
    if (!run_program(words({"-O", "exit", target()}))) corvella::testing::OwnProcess::know(pid_).signal(SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  OpenSshMaster(const OpenSshMaster&) = delete;
  OpenSshMaster& operator=(const OpenSshMaster&) = delete;

  // Whether the master is up, waiting a minute for its control socket.
  bool ready() const {
    for (int i = 0; i < 600 && pid_ > 0; ++i) {
      if (std::filesystem::exists(ctl_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // One `ssh -S <socket> host true`: true when it ran.
  bool round_trip() const { return run_program(words({"-o", "ControlMaster=no", target(), "true"})); }

 private:
  std::string target() const { return std::string(ssh::testing::kTestUser) + "@127.0.0.1"; }
  std::vector<std::string> words(std::vector<std::string> more) const {
    std::vector<std::string> args{"ssh", "-q",
                                  "-F",  "/dev/null",
                                  "-o",  "StrictHostKeyChecking=no",
                                  "-o",  "UserKnownHostsFile=/dev/null",
                                  "-o",  "BatchMode=yes",
                                  "-i",  key_.string(),
                                  "-p",  std::to_string(port_),
                                  "-S",  ctl_.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  std::filesystem::path key_;
  std::uint16_t port_;
  std::filesystem::path ctl_;
  pid_t pid_ = -1;
};

}  // namespace corvella::bench
