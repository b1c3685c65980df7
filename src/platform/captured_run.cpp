#include "platform/captured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace corvella::platform {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Spawned {
  pid_t pid;
  Fd out, err;
};

std::expected<Spawned, int> spawn(const CaptureRequest& r) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r(err[0]), err_w(err[1]);

  // Everything the child needs is built before the spawn.
  std::vector<std::string> argv_text;
  argv_text.push_back(r.program.string());
  argv_text.insert(argv_text.end(), r.args.begin(), r.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (r.cwd) posix_spawn_file_actions_addchdir_np(&actions, r.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, r.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
  return Spawned{pid, std::move(out_r), std::move(err_r)};
}

// Reads what is there now; closes `fd` at end of file or on a read error.
void drain(Fd& fd, std::string& into, std::size_t keep) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    if (into.size() < keep) into.append(buf, std::min(static_cast<std::size_t>(n), keep - into.size()));
  }
}

// Whether the child has ended, without reaping it: while it is a zombie its
// pid, and so its process group id, cannot be reused.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

void reap(pid_t pid, CapturedRun& run) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    run.end = CapturedRun::End::signalled;
    run.code = WTERMSIG(status);
  } else {
    run.end = CapturedRun::End::exited;
    run.code = WEXITSTATUS(status);
  }
}

}  // namespace

std::expected<CapturedRun, int> run_captured(const CaptureRequest& request) {
  auto spawned = spawn(request);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  const auto started = Clock::now();
  const auto deadline = started + request.limit;
  CapturedRun run;
  bool ended = false;

  for (;;) {
    if (!ended && has_ended(pid)) {
      ended = true;
      ::kill(-pid, SIGKILL);  // stragglers of the group would hold the pipes open
      reap(pid, run);
    }
    const bool open = spawned->out.get() >= 0 || spawned->err.get() >= 0;
    if (ended && !open) break;
    const auto now = Clock::now();
    if (now > deadline) {
      if (!ended) {
        ::kill(-pid, SIGKILL);
        reap(pid, run);
        run.end = CapturedRun::End::timed_out;
      }
      break;  // after an exit: keep what the pipes gave so far
    }
    pollfd fds[2];
    nfds_t n = 0;
    for (Fd* fd : {&spawned->out, &spawned->err})
      if (fd->get() >= 0) fds[n++] = {fd->get(), POLLIN, 0};
    // Short ticks: the child's end is noticed by polling, as a grandchild
    // may keep the pipes open after it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int wait_ms = static_cast<int>(std::min<long long>(30, left));
    if (n > 0)
      ::poll(fds, n, wait_ms);
    else
      ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
    if (spawned->out.get() >= 0) drain(spawned->out, run.out, SIZE_MAX);
    if (spawned->err.get() >= 0) drain(spawned->err, run.err, request.err_keep);
  }
  return run;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty element means the current folder, which is never searched here.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace corvella::platform
