#pragma once
// Real peers for the SSH tests, started on loopback ports and ended by
// process id: OpenSSH's sshd (as root, with PAM and its own host keys), an
// ssh-agent, and the shell commands that make key fixtures.

#include "support/patience.hpp"

#include <fmt/format.h>

#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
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
#include <utility>
#include <sstream>
#include <string>
#include <thread>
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
inline bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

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

inline fs::path make_temp_dir(const char* tag) {
  std::string tmpl = fmt::format("/tmp/corvella-{}-XXXXXX", tag);
  return fs::path(::mkdtemp(tmpl.data()));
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
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Makes the test account (idempotently) with its known password. Test
// processes run in parallel, and useradd and chpasswd refuse to run while
// another holds the password files: one lock file serialises them.
inline void ensure_test_account() {
  static bool done = [] {
    sh(fmt::format("flock /tmp/corvella-sshtest-account.lock sh -c '"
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
    port_ = free_port();
    host_key_ = dir_ / ("host_" + options.host_key_type);
    sh(fmt::format("ssh-keygen -q -t {} -N '' -C host -f {}", options.host_key_type, host_key_.string()));
    write_text(authorized_keys(), "");
    ::chmod(authorized_keys().c_str(), 0644);
    std::string config = fmt::format(
        "Port {}\nListenAddress 127.0.0.1\nHostKey {}\nPidFile {}/sshd.pid\nUsePAM yes\n"
        "PasswordAuthentication {}\nKbdInteractiveAuthentication {}\nPubkeyAuthentication yes\n"
        "AuthorizedKeysFile {}\nStrictModes no\nAllowTcpForwarding yes\nPermitRootLogin no\n"
        "LogLevel QUIET\nMaxAuthTries 20\nPrintMotd no\nAcceptEnv LANG\n",
        port_, host_key_.string(), dir_.string(), options.password_auth ? "yes" : "no",
        options.kbdint_auth ? "yes" : "no", authorized_keys().string());
    for (const auto& line : options.extra) config += line + "\n";
    write_text(dir_ / "sshd_config", config);
    child_ = Child({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()});
    corvella::testing::eventually([&] { return port_open(port_); });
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
    std::vector<pid_t> tree{child_.pid()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
      std::istringstream children(read_text(fmt::format("/proc/{0}/task/{0}/children", tree[i])));
      for (pid_t pid; children >> pid;) tree.push_back(pid);
    }
    for (std::size_t i = 1; i < tree.size(); ++i) ::kill(tree[i], SIGKILL);
  }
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
    return sh(fmt::format("SSH_AUTH_SOCK={} ssh-add -q {} {} >/dev/null 2>&1", socket_.string(), confirm ? "-c" : "",
                          key.string()));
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
inline std::size_t open_fds() { return count_entries("/proc/self/fd"); }
inline std::size_t live_threads() { return count_entries("/proc/self/task"); }

}  // namespace corvella::ssh::testing
