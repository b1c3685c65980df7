/*
 * Opens a pseudo-terminal, starts a program on it and carries bytes to and from it. The master is
 * non-blocking, so waiting takes place in a poll that also watches an eventfd, which lets a
 * shutdown end it. Spawning resolves the program, prepares its arguments, forks, and learns
 * through a pipe whether the exec worked. After a successful start the parent drops its slave end,
 * so the reader can notice when the terminal's last user leaves.
 */
#include "platform/pty.hpp"

#include "common/file_error.hpp"
#include "platform/descriptor_limit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace corvella::platform {

namespace {

winsize to_winsize(PtySize size) {
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  return ws;
}

// Adds to the flags already set and does not replace them.
bool set_flags(int fd, int add_fl, int add_fd) {
  const int fl = fcntl(fd, F_GETFL);
  const int fdf = fcntl(fd, F_GETFD);
  return fl >= 0 && fdf >= 0 && fcntl(fd, F_SETFL, fl | add_fl) == 0 && fcntl(fd, F_SETFD, fdf | add_fd) == 0;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first match wins, and the "=" right after the name keeps "PATHX=1" from answering for
// "PATH". The view points into `env`; a missing name and an empty value look alike.
std::string_view env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return std::string_view(e).substr(name.size() + 1);
  return {};
}

// Tells the parent why the child could not start, then ends the child.
[[noreturn]] void report_and_exit(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  // Leaves without running exit handlers or flushing stdio buffers, which are copies of the
  // parent's.
  _exit(127);
}

// Only async-signal-safe calls from here to execve: the parent has threads.
[[noreturn]] void exec_child(int slave, int report, const char* program, char* const* argv, char* const* envp,
                             const char* cwd) {
  auto fail = [report](int err) { report_and_exit(report, err); };
  // A new session comes first: only a session leader without a terminal can take the slave as its
  // controlling one.
  if (setsid() < 0) fail(errno);
  if (ioctl(slave, TIOCSCTTY, 0) < 0) fail(errno);
  for (int target = 0; target < 3; ++target)
    if (dup2(slave, target) < 0) fail(errno);
  if (cwd && chdir(cwd) < 0) fail(errno);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  // Exec resets handlers by itself but keeps ignored signals and the signal mask, so both are
  // cleared here or the shell would inherit them. The calls for SIGKILL and SIGSTOP fail, which
  // does not matter.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  restore_child_descriptor_limit();
  // Every other inherited fd goes at exec; the report pipe stays usable
  // until then.
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) < 0) {
    // Where the call is not available, descriptors are closed one by one, sparing the pipe that
    // must still carry an exec failure.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report) ::close(fd);
  }
  // Returns only on failure; the line after it then reports the cause.
  execve(program, argv, envp);
  report_and_exit(report, errno);
}

}  // namespace

std::expected<std::shared_ptr<Pty>, std::string> Pty::open(PtySize size) {
  int master = -1;
  int slave = -1;
  winsize ws = to_winsize(size);
  if (openpty(&master, &slave, nullptr, nullptr, &ws) < 0) return std::unexpected(common::os_error(errno));
  // Owned from here on, so each early return below closes both ends.
  UniqueFd m(master), s(slave);
  // Only the master is non-blocking. The slave stays blocking because the shell will use it as its
  // standard streams. Close-on-exec keeps both out of other programs started meanwhile.
  if (!set_flags(master, O_NONBLOCK, FD_CLOEXEC) || !set_flags(slave, 0, FD_CLOEXEC))
    return std::unexpected(common::os_error(errno));
  // Shells expect UTF-8 line editing where the locale is UTF-8.
  termios tio{};
  // A terminal that refuses this setting is still usable, so failure is not reported.
  if (tcgetattr(slave, &tio) == 0) {
    tio.c_iflag |= IUTF8;
    tcsetattr(slave, TCSANOW, &tio);
  }
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(common::os_error(errno));
  return std::make_shared<Pty>(std::move(m), std::move(s), std::move(wake));
}

Pty::Pty(UniqueFd master, UniqueFd slave, UniqueFd wake)
    : master_(std::move(master)), slave_(std::move(slave)), wake_(std::move(wake)) {}

std::expected<bool, std::string> Pty::wait_for(short events) {
  for (;;) {
    // Checked again on each pass, so an interrupted poll does not go back to sleep after a
    // shutdown.
    if (shut_.load()) return false;
    pollfd fds[2] = {{master_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(common::os_error(errno));
    }
    // The wake-up is looked at before the master, so a shutdown wins even while output is pending.
    if (fds[1].revents) return false;
    // POLLHUP/POLLERR are answered by the read or write that follows.
    if (fds[0].revents) return true;
  }
}

std::expected<std::size_t, std::string> Pty::read(char* buf, std::size_t len) {
  for (;;) {
    auto ready = wait_for(POLLIN);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return 0;
    const ssize_t n = ::read(master_.get(), buf, len);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return 0;
    // Readiness can be gone by the time of the read, so EAGAIN means waiting again, not an error.
    if (errno == EINTR || errno == EAGAIN) continue;
    // The terminal's last user closed it: the shell has ended.
    if (errno == EIO) return 0;
    return std::unexpected(common::os_error(errno));
  }
}

// Writes first and polls only when the terminal takes no more. A short write moves the view
// forward: 10 bytes with 4 accepted leaves 6 for the next pass. On an error, part of the bytes may
// already have been sent.
std::expected<void, std::string> Pty::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(common::os_error(errno));
    auto ready = wait_for(POLLOUT);
    if (!ready) return std::unexpected(ready.error());
    // Unlike in read(), a shutdown here is an error, because bytes are left unsent.
    if (!*ready) return std::unexpected(std::string("terminal closed"));
  }
  return {};
}

std::expected<void, std::string> Pty::resize(PtySize size) {
  winsize ws = to_winsize(size);
  if (ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) return std::unexpected(common::os_error(errno));
  return {};
}

void Pty::shutdown() {
  // The exchange lets just the first caller write to the eventfd; repeated calls do nothing.
  if (shut_.exchange(true)) return;
  const std::uint64_t one = 1;
  // The counter is never drained, so every later poll wakes too.
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

PtyChild::~PtyChild() = default;

void PtyChild::kill() {
  // Until it is waited for, the pid cannot be reused: it is still ours.
  if (!reaped_.load()) ::kill(pid_, SIGKILL);
}

// The status is handed out once; a later call answers nothing, as does a failed waitpid. The value
// is the raw wait status, to be taken apart with WIFEXITED and its kin.
std::optional<int> PtyChild::wait() {
  if (reaped_.load()) return std::nullopt;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  reaped_.store(true);
  return status;
}

std::optional<std::string> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::string(name);
  // Walks the pieces between colons, empty ones included: "/a::/b" tries "/a/name", then "name" in
  // the current folder, then "/b/name". An empty `path_value` is one empty piece.
  for (std::size_t pos = 0;;) {
    const auto colon = path_value.find(':', pos);
    const auto dir = path_value.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    if (is_executable_file(candidate)) {
      // The child changes folder before exec: a name found in the current
      // folder must not be looked up again from the new one.
      if (dir.empty() || dir.front() != '/') {
        std::error_code ec;
        auto abs = std::filesystem::absolute(candidate, ec);
        if (!ec) return abs.string();
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<PtyChild>, std::string> spawn_on_pty(Pty& pty, const SpawnRequest& request) {
  // The search uses the PATH the child will get, not this process's own.
  auto program = find_program(request.program, env_value(request.env, "PATH"));
  if (!program) return std::unexpected(common::os_error(ENOENT));

  // Everything the child needs is built before the fork.
  std::vector<std::string> argv_store;
  argv_store.reserve(request.args.size() + 1);
  // The child sees the name as requested in argv[0], while the exec uses the resolved path.
  argv_store.push_back(request.program);
  argv_store.insert(argv_store.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in `argv_store`, which must not change from here until the
  // exec.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = request.env;
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = request.cwd ? request.cwd->c_str() : nullptr;

  int report[2];
  // Close-on-exec is what signals success: a working exec closes the child's write end, and the
  // parent reads end of file.
  if (pipe2(report, O_CLOEXEC) < 0) return std::unexpected(common::os_error(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);

  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(common::os_error(errno));
  if (pid == 0) exec_child(pty.slave_fd(), report[1], program->c_str(), argv.data(), envp.data(), cwd);

  // The parent's own write end must go first, or the read below would never see the end of the
  // pipe.
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  // A whole errno means the child failed before or at exec. It is reaped here, since no PtyChild
  // will exist to do it. The slave stays open in this case.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(common::os_error(child_errno));
  }
  // While the parent held a slave end, the master would not report that the shell's side is
  // closed.
  pty.close_slave();
  return std::make_unique<PtyChild>(pid);
}

}  // namespace corvella::platform
