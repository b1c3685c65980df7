#pragma once
// Real peers for the SSH tests, started on loopback ports and ended by
// process id: OpenSSH's sshd (as root, with PAM and its own host keys), an
// ssh-agent, and the shell commands that make key fixtures.

#include "support/own_process.hpp"
#include "support/patience.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace corvella::ssh::testing {

namespace fs = std::filesystem;

// The account the tests sign in as; made once per machine.
inline constexpr const char* kTestUser = "corvella-sshtest";
inline constexpr const char* kTestPassword = "Corvella-Test-Pw1";

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Runs a shell command line made by the test itself; true when it exits 0.
inline bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

inline std::string sh_out(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Lets go whatever waits to open or read the FIFO at `path`: a writer
// opens it (when someone reads) and closes it at once, so the reader sees
// the end.
inline void let_fifo_readers_go(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

inline fs::path make_temp_dir(const char* tag) {
  std::string tmpl = fmt::format("/tmp/corvella-{}-XXXXXX", tag);
  return fs::path(::mkdtemp(tmpl.data()));
}

// A fresh folder the system names inside `parent`, for what is moved aside
// there with a rename (the same file system); empty when it cannot be made.
inline fs::path make_temp_dir_in(const fs::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / fmt::format("{}-XXXXXX", prefix)).string();
  return ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
}

// A TCP socket listening on 127.0.0.1 at a port the kernel chose.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

inline LoopbackListener listen_loopback(int backlog = 16) {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l.fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
  l.port = ntohs(a.sin_port);
  return l;
}

// A port the kernel just handed out on 127.0.0.1 (free again once closed).
inline std::uint16_t free_port() {
  const LoopbackListener l = listen_loopback();
  ::close(l.fd);
  return l.port;
}

inline bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Whether a socket at 127.0.0.1:`port` is in `wanted`, the kernel's hex
// name of a TCP state ("0A" listening, "06" TIME-WAIT), read from its
// socket table.
inline bool loopback_port_in_state(std::uint16_t port, std::string_view wanted) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  const std::string local = fmt::format("0100007F:{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == wanted) return true;
  }
  return false;
}

// Whether something listens on the loopback port, read from the kernel's
// socket table rather than by connecting: a probe connection makes sshd fork
// a process for it, which a test counting sshd's connections would see.
inline bool port_listening(std::uint16_t port) { return loopback_port_in_state(port, "0A"); }

// A child process ended by its id when dropped.
class Child {
 public:
  Child() = default;
  explicit Child(std::vector<std::string> argv, std::vector<std::string> extra_env = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Ends with the test process, even one that crashed, and keeps no
      // pipe of the test runner open.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
  }
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Child& operator=(Child&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  pid_t pid() const { return pid_; }
  // Whether the child has ended (it is reaped then, and nothing is left to stop).
  bool exited() {
    if (pid_ <= 0) return true;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    corvella::testing::OwnProcess::know(pid_).signal(SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Held by a test that moves the test account's own files aside (its
// ~/.ssh, its start-up files) for the length of the test. The account is
// the machine's, so test runs of other checkouts use it at the same time:
// one lock file serialises them, as the paste folder's does.
class AccountHomeLock {
 public:
  AccountHomeLock() {
    fd_ = ::open("/tmp/corvella-sshtest-home.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~AccountHomeLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  AccountHomeLock(const AccountHomeLock&) = delete;
  AccountHomeLock& operator=(const AccountHomeLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

inline fs::path account_home() {
  const passwd* pw = ::getpwnam(kTestUser);
  return pw ? fs::path(pw->pw_dir) : fs::path();
}

// Moves a folder of the test account's home (its ~/.ssh) aside for the
// test and puts it back after, so a test starts from a known folder and
// leaves the account as found. Hold an AccountHomeLock meanwhile.
class AccountFolderAside {
 public:
  AccountFolderAside(const fs::path& home, const std::string& name)
      : folder_(home / name), kept_(make_temp_dir_in(home, ".kept-by-test")) {
    // Without a place to keep it, the account's own folder would be lost.
    if (kept_.empty()) throw std::runtime_error("cannot make a folder to keep " + name + " in");
    if (fs::exists(fs::symlink_status(folder_))) fs::rename(folder_, kept_ / "folder");
  }
  ~AccountFolderAside() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (fs::exists(fs::symlink_status(kept_ / "folder"))) fs::rename(kept_ / "folder", folder_, ec);
    fs::remove(kept_, ec);  // only once emptied: a folder not put back stays kept
  }
  AccountFolderAside(const AccountFolderAside&) = delete;
  AccountFolderAside& operator=(const AccountFolderAside&) = delete;

  const fs::path& folder() const { return folder_; }
  const fs::path& kept() const { return kept_; }

 private:
  fs::path folder_;
  fs::path kept_;
};

// Makes the test account (idempotently) with its known password. Test
// processes run in parallel, and useradd and chpasswd refuse to run while
// another holds the password files: one lock file serialises them.
inline void ensure_test_account() {
  static bool done = [] {
    sh(
        fmt::format("flock /tmp/corvella-sshtest-account.lock sh -c '"
                    "id -u {0} >/dev/null 2>&1 || useradd -m -s /bin/bash {0} >/dev/null 2>&1; "
                    "echo {0}:{1} | chpasswd; mkdir -p /run/sshd; chmod 0755 /run/sshd'",
                    kTestUser, kTestPassword));
    return true;
  }();
  (void)done;
}

struct SshdOptions {
  bool password_auth = true;
  bool kbdint_auth = true;
  std::string host_key_type = "ed25519";
  // The program behind the "sftp" subsystem; empty for none.
  std::string sftp_subsystem = "/usr/lib/openssh/sftp-server";
  // Where sshd looks for the signing-in user's keys: empty for this
  // server's own file (authorized_keys() below), else sshd's own pattern,
  // such as ".ssh/authorized_keys" in the account's home.
  std::string authorized_keys_file;
  // sshd takes a keyword's first value, so these cannot come in `extra`.
  bool strict_modes = false;
  std::vector<std::string> extra;  // more sshd_config lines
};

// OpenSSH's sshd on a loopback port with its own host key and config.
class Sshd {
 public:
  explicit Sshd(SshdOptions options = {}) {
    ensure_test_account();
    dir_ = make_temp_dir("sshd");
    // sshd reads authorized_keys as the signing-in user.
    ::chmod(dir_.c_str(), 0755);
    host_key_ = dir_ / ("host_" + options.host_key_type);
    sh(fmt::format("ssh-keygen -q -t {} -N '' -C host -f {}", options.host_key_type, host_key_.string()));
    write_text(authorized_keys(), "");
    ::chmod(authorized_keys().c_str(), 0644);
    // The free port is free only until someone else takes it: tests running
    // in parallel open sockets all the time. An sshd that cannot bind its
    // port ends at once, and another port is tried; one that could writes
    // its pid file, which it does only once it listens.
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = free_port();
      write_text(dir_ / "sshd_config", config_for(options));
      fs::remove(pid_file());
      child_ = Child({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()});
      const std::string listening = fmt::format("{}\n", child_.pid());
      corvella::testing::eventually([&] { return read_text(pid_file()) == listening || child_.exited(); });
      if (read_text(pid_file()) == listening) break;
      child_.stop();
    }
  }
  ~Sshd() {
    child_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::uint16_t port() const { return port_; }
  const fs::path& dir() const { return dir_; }
  // Kills every process this sshd started for its connections, parents
  // first, so that the connections drop without a word from the server.
  void drop_connections() {
    // The whole tree is read before any kill: a killed parent's children
    // would move away from it.
    for (const auto& own : corvella::testing::OwnProcess::know(child_.pid()).below()) own.signal(SIGKILL);
  }
  // The processes below this sshd whose name (comm) is `name`, each held
  // as the one seen, so that a signal never reaches a later holder of its pid.
  std::vector<corvella::testing::OwnProcess> processes_named(const std::string& name) const {
    std::vector<corvella::testing::OwnProcess> out;
    for (auto& own : corvella::testing::OwnProcess::know(child_.pid()).below()) {
      std::string comm = read_text(fmt::format("/proc/{}/comm", own.pid()));
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (comm == name && own.running()) out.push_back(std::move(own));
    }
    return out;
  }
  // How many processes this sshd runs for its connections.
  std::size_t connection_processes() const { return processes_named("sshd").size(); }
  fs::path authorized_keys() const { return dir_ / "authorized_keys"; }
  void authorize(const fs::path& public_key) {
    std::ofstream(authorized_keys(), std::ios::app) << read_text(public_key);
  }
  // The host key's fingerprint as OpenSSH prints it ("SHA256:...").
  std::string fingerprint() const {
    std::string out = sh_out(fmt::format("ssh-keygen -l -E sha256 -f {}.pub", host_key_.string()));
    const auto a = out.find("SHA256:");
    return out.substr(a, out.find(' ', a) - a);
  }
  std::string algorithm() const {
    const std::string pub = read_text(host_key_.string() + ".pub");
    return pub.substr(0, pub.find(' '));
  }

 private:
  fs::path pid_file() const { return dir_ / "sshd.pid"; }
  std::string config_for(const SshdOptions& options) const {
    std::string config = fmt::format(
        "Port {}\nListenAddress 127.0.0.1\nHostKey {}\nPidFile {}\nUsePAM yes\n"
        "PasswordAuthentication {}\nKbdInteractiveAuthentication {}\nPubkeyAuthentication yes\n"
        "AuthorizedKeysFile {}\nStrictModes {}\nAllowTcpForwarding yes\nPermitRootLogin no\n"
        "LogLevel QUIET\nMaxAuthTries 20\nPrintMotd no\nAcceptEnv LANG\n",
        port_, host_key_.string(), pid_file().string(), options.password_auth ? "yes" : "no",
        options.kbdint_auth ? "yes" : "no",
        options.authorized_keys_file.empty() ? authorized_keys().string() : options.authorized_keys_file,
        options.strict_modes ? "yes" : "no");
    if (!options.sftp_subsystem.empty()) config += "Subsystem sftp " + options.sftp_subsystem + "\n";
    for (const auto& line : options.extra) config += line + "\n";
    return config;
  }

  fs::path dir_;
  fs::path host_key_;
  std::uint16_t port_ = 0;
  Child child_;
};

// An ssh-agent on a private socket.
class Agent {
 public:
  Agent() {
    dir_ = make_temp_dir("agent");
    socket_ = dir_ / "agent.sock";
    // A key added for confirmation is refused: nobody can confirm it.
    child_ = Child({"/usr/bin/ssh-agent", "-D", "-a", socket_.string()},
                   {"SSH_ASKPASS=/bin/false", "SSH_ASKPASS_REQUIRE=force"});
    corvella::testing::eventually([&] { return fs::exists(socket_); });
  }
  ~Agent() {
    child_.stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& socket() const { return socket_; }
  // `confirm`: every use of the key must be confirmed, which this agent
  // cannot get, so it refuses to sign with it.
  bool add(const fs::path& key, bool confirm = false) {
    return sh(fmt::format("SSH_AUTH_SOCK={} ssh-add -q {} {} >/dev/null 2>&1", socket_.string(),
                          confirm ? "-c" : "", key.string()));
  }

 private:
  fs::path dir_;
  fs::path socket_;
  Child child_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// How many descriptors and threads this process has (for leak checks).
inline std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}
inline std::size_t open_fds() {
  return count_entries("/proc/self/fd");
}
inline std::size_t live_threads() {
  return count_entries("/proc/self/task");
}

}  // namespace corvella::ssh::testing
