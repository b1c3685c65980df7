#pragma once
// A private pid namespace for tests that hand a pid to a process of their
// choosing: inside it, writing N - 1 to /proc/sys/kernel/ns_last_pid makes
// the next new process N. Its first process starts the given command and
// then only reaps what is left to it: it never forks again, so the pids the
// test hands out are not taken from under it.

#include "support/own_process.hpp"
#include "platform/process_tree.hpp"
#include "support/patience.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace corvella::testing {

inline pid_t spawn(std::vector<std::string> args, const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string pid_namespace_of(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
}

// The living (not zombie) processes of namespace `ns` whose command line
// is exactly `argv`, by their pid as this test sees it.
inline std::vector<pid_t> find_in_namespace(const std::string& ns, const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t p = std::stoi(name);
    if (read_text(e.path() / "cmdline") != want || pid_namespace_of(p) != ns) continue;
    const auto st = platform::read_proc_stat(p);
    if (st && st->state != 'Z') out.push_back(p);
  }
  return out;
}

class PidNamespace {
 public:
  PidNamespace() = default;
  PidNamespace(const PidNamespace&) = delete;
  PidNamespace& operator=(const PidNamespace&) = delete;
  ~PidNamespace() { stop(); }

  // Whether this machine lets the test make one.
  static bool available() {
    const pid_t probe = spawn({"unshare", "--pid", "--fork", "--mount-proc", "true"});
    return probe > 0 && wait_exit(probe) == 0;
  }

  // Makes the namespace; its first process starts `command` (without
  // waiting for it) and stays. False when it did not come up.
  bool start(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"unshare", "--pid",   "--fork", "--kill-child", "--mount-proc",
                                     "--",      "python3", "-c",     kReapingInit};
    argv.insert(argv.end(), command.begin(), command.end());
    unshare_ = spawn(argv);
    if (unshare_ <= 0) return false;
    const bool found = eventually([&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto st = platform::read_proc_stat(std::stoi(name));
        if (st && st->ppid == unshare_) init_ = st->pid;
      }
      return init_ > 0;
    });
    if (found) ns_ = pid_namespace_of(init_);
    return found;
  }

  // Ends everything in the namespace. The pids it reported are the
  // namespace's own and must never be signalled from out here.
  void stop() {
    if (unshare_ <= 0) return;
    corvella::testing::OwnProcess::know(unshare_).signal(SIGKILL);
    wait_exit(unshare_);
    unshare_ = -1;
  }

  // Starts `argv` inside the namespace (its pids and its /proc), as a
  // child of this process.
  pid_t run_inside(const std::vector<std::string>& argv,
                   const posix_spawn_file_actions_t* actions = nullptr) const {
    std::vector<std::string> all = {"nsenter", "--target", std::to_string(init_), "--pid", "--mount", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return spawn(all, actions);
  }

  pid_t init() const { return init_; }
  const std::string& ns() const { return ns_; }

 private:
  static constexpr const char* kReapingInit = R"(
import os, signal, subprocess, sys
subprocess.Popen(sys.argv[1:])
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
while True:
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    signal.sigwaitinfo([signal.SIGCHLD])
)";

  pid_t unshare_ = -1;
  pid_t init_ = -1;
  std::string ns_;
};

}  // namespace corvella::testing
