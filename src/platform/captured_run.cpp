#include "platform/captured_run.hpp"

#include "platform/spawn_steps.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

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
  Fd out, err, in;
};

std::expected<Spawned, int> spawn(const CaptureRequest& r) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r(err[0]), err_w(err[1]);
  Fd in_r, in_w;
  if (r.input) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno);
    in_r = Fd(in[0]);
    in_w = Fd(in[1]);
  }

  // Everything the child needs is built before the spawn.
  auto argv = detail::argv_block(r.program, r.args);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    const auto name = entry.substr(0, eq == std::string_view::npos ? entry.size() : eq + 1);
    const bool replaced = eq != std::string_view::npos &&
                          std::any_of(r.env.begin(), r.env.end(),
                                      [&](const std::string& extra) { return extra.starts_with(name); });
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), r.env.begin(), r.env.end());
  auto envp = detail::c_pointers(env_text);

  pid_t pid = -1;
  const int rc = detail::spawn_in_own_group(pid, r.program.c_str(), argv.ptrs.data(), envp.data(),
                                            r.input ? in_r.get() : -1, out_w.get(), err_w.get(),
                                            r.cwd ? &*r.cwd : nullptr);
  if (rc != 0) return std::unexpected(rc);
  ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
  if (in_w.get() >= 0) ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  return Spawned{pid, std::move(out_r), std::move(err_r), std::move(in_w)};
}

// Keeps the first `keep` bytes, or with `tail` the last ones; a tail is
// trimmed only once it holds twice its keep, so trimming stays linear.
void keep_bytes(std::string& into, const char* data, std::size_t n, std::size_t keep, bool tail) {
  if (!tail) {
    if (into.size() < keep) into.append(data, std::min(n, keep - into.size()));
    return;
  }
  if (n >= keep) {
    into.assign(data + (n - keep), keep);
    return;
  }
  into.append(data, n);
  if (into.size() >= 2 * keep) into.erase(0, into.size() - keep);
}

// Reads what is there now; closes `fd` at end of file or on a read error.
void drain(Fd& fd, std::string& into, std::size_t keep, bool tail) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    keep_bytes(into, buf, static_cast<std::size_t>(n), keep, tail);
  }
}

// Writes what the pipe takes now; closes it after the last byte or when
// the child stopped reading (EPIPE), so the child sees the end of input.
void feed(Fd& fd, std::string_view input, std::size_t& sent) {
  while (sent < input.size()) {
    const ssize_t n = ::write(fd.get(), input.data() + sent, input.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  fd.reset();
}

void finish_tail(std::string& kept, std::size_t keep, bool tail) {
  if (tail && kept.size() > keep) kept.erase(0, kept.size() - keep);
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
  // A child that stops reading its input must not kill us with SIGPIPE;
  // the write then fails with EPIPE instead.
  if (request.input) ::signal(SIGPIPE, SIG_IGN);
  auto spawned = spawn(request);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  Fd pidfd(detail::open_pidfd(pid));
  const auto started = Clock::now();
  const std::optional<Clock::time_point> deadline =
      request.limit ? std::optional(started + *request.limit) : std::nullopt;
  const std::string_view input = request.input ? std::string_view(*request.input) : std::string_view();
  std::size_t sent = 0;
  if (spawned->in.get() >= 0) feed(spawned->in, input, sent);
  CapturedRun run;
  bool ended = false;

  for (;;) {
    if (!ended && has_ended(pid)) {
      ended = true;
      spawned->in.reset();
      ::kill(-pid, SIGKILL);  // stragglers of the group would hold the pipes open
      reap(pid, run);
    }
    const bool open = spawned->out.get() >= 0 || spawned->err.get() >= 0;
    if (ended && !open) break;
    const auto now = Clock::now();
    if (deadline && now > *deadline) {
      if (!ended) {
        ::kill(-pid, SIGKILL);
        reap(pid, run);
        run.end = CapturedRun::End::timed_out;
      }
      break;  // after an exit: keep what the pipes gave so far
    }
    pollfd fds[4];
    nfds_t n = 0;
    for (Fd* fd : {&spawned->out, &spawned->err})
      if (fd->get() >= 0) fds[n++] = {fd->get(), POLLIN, 0};
    if (spawned->in.get() >= 0) fds[n++] = {spawned->in.get(), POLLOUT, 0};
    if (!ended && pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
    // Without a pidfd the child's end is noticed by short ticks, as a
    // grandchild may keep the pipes open after it.
    long long wait_ms = pidfd.get() >= 0 && !ended ? 1000 : 30;
    if (deadline)
      wait_ms = std::min<long long>(
          wait_ms, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
    ::poll(fds, n, static_cast<int>(wait_ms));
    if (spawned->in.get() >= 0) feed(spawned->in, input, sent);
    if (spawned->out.get() >= 0) drain(spawned->out, run.out, request.out_keep, request.out_tail);
    if (spawned->err.get() >= 0) drain(spawned->err, run.err, request.err_keep, request.err_tail);
  }
  finish_tail(run.out, request.out_keep, request.out_tail);
  finish_tail(run.err, request.err_keep, request.err_tail);
  return run;
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty or relative element names a folder under wherever we happen
    // to be, where a stranger's file could wait: never searched here.
    if (dir.starts_with('/')) {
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
