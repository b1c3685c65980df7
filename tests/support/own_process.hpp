#pragma once
// The one way a test signals a process. A pid names whichever process holds
// it now: one that ended and was reaped gives its pid back, and on a busy
// machine another program (another test run's, someone else's) takes it.
// So a process is signalled only through an OwnProcess, made while the
// process is known to be the one meant: a child not yet waited for, or one
// found in a listing whose start time is passed along. It holds a pidfd
// where the kernel offers one, which names that process and no later holder
// of its pid; without one, the start time is checked again before each
// signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corvella::testing {

// The fields of /proc/<pid>/stat a test tells a process by.
struct ProcessMark {
  pid_t ppid = 0;
  char state = '?';
  std::uint64_t start_ticks = 0;
};

inline std::optional<ProcessMark> process_mark(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(in, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  ProcessMark mark;
  std::string skip;
  rest >> mark.state >> mark.ppid;
  // Fields 5 to 21, then 22: the start time in clock ticks since boot.
  for (int field = 5; field <= 21; ++field) rest >> skip;
  rest >> mark.start_ticks;
  if (!rest) return std::nullopt;
  return mark;
}

class OwnProcess {
 public:
  OwnProcess() = default;
  OwnProcess(const OwnProcess&) = delete;
  OwnProcess& operator=(const OwnProcess&) = delete;
  OwnProcess(OwnProcess&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), pidfd_(std::exchange(o.pidfd_, -1)), start_(o.start_) {}
  OwnProcess& operator=(OwnProcess&& o) noexcept {
    if (this != &o) {
      release();
      pid_ = std::exchange(o.pid_, -1);
      pidfd_ = std::exchange(o.pidfd_, -1);
      start_ = o.start_;
    }
    return *this;
  }
  ~OwnProcess() { release(); }

  // The process holding `pid` now, which the caller knows to be its own:
  // a child it has not waited for yet, or, given `started` (the start time
  // its listing read), the process that listing saw. Empty when it has gone
  // or another has its pid. `use_pidfd` false takes the road of a kernel
  // without pidfds.
  static OwnProcess know(pid_t pid, std::optional<std::uint64_t> started = std::nullopt, bool use_pidfd = true) {
    OwnProcess own;
    if (pid <= 0) return own;
    // The pidfd first, the start time after: the time read then is that of
    // the process the pidfd holds, or of a later one that cannot match.
    const int fd = use_pidfd ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    const auto mark = process_mark(pid);
    if (!mark || (started && mark->start_ticks != *started)) {
      if (fd >= 0) ::close(fd);
      return own;
    }
    own.pid_ = pid;
    own.pidfd_ = fd;
    own.start_ = mark->start_ticks;
    return own;
  }

  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends `sig` to this process, never to a later holder of its pid; false
  // when it has ended (0 asks only whether it is still there).
  bool signal(int sig) const {
    if (pid_ <= 0) return false;
    if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
    const auto mark = process_mark(pid_);
    return mark && mark->start_ticks == start_ && ::kill(pid_, sig) == 0;
  }

  // Sends `sig` to the process group this process leads. Its pid, and so
  // the group's id, stays this process's while it has not been waited for.
  bool signal_group(int sig) const { return signal(0) && ::kill(-pid_, sig) == 0; }

  // Whether it is still there and not a zombie.
  bool running() const {
    if (!signal(0)) return false;
    const auto mark = process_mark(pid_);
    return mark && mark->start_ticks == start_ && mark->state != 'Z';
  }

  // Every process below this one, parents before their children, each
  // known while its parent was: a process that ended has no children to
  // walk, and its pid's next holder is not this one.
  std::vector<OwnProcess> below() const {
    std::vector<OwnProcess> out = children(*this);
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto more = children(out[i]);
      for (auto& m : more) out.push_back(std::move(m));
    }
    return out;
  }

 private:
  static std::vector<OwnProcess> children(const OwnProcess& parent) {
    std::vector<OwnProcess> out;
    std::ifstream in("/proc/" + std::to_string(parent.pid_) + "/task/" + std::to_string(parent.pid_) + "/children");
    std::vector<pid_t> kids;
    for (pid_t pid; in >> pid;) kids.push_back(pid);
    // The list is the parent's only if the parent is still the one known.
    if (!parent.signal(0)) return out;
    for (pid_t pid : kids) {
      auto kid = know(pid, std::nullopt, parent.pidfd_ >= 0);
      if (!kid) continue;
      const auto mark = process_mark(pid);
      if (mark && mark->start_ticks == kid.start_ && mark->ppid == parent.pid_ && parent.signal(0))
        out.push_back(std::move(kid));
    }
    return out;
  }

  void release() {
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::uint64_t start_ = 0;
};

}  // namespace corvella::testing
