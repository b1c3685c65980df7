#pragma once
// What the git benchmarks share: a private git home, the bare spawn
// their local runs are measured against, and the loopback server their
// server runs are measured against: sshd with a key
// of the run's own, one of our connections to it registered as the live
// connection of saved server "bench", and OpenSSH's `ssh` command line
// riding a ControlMaster to the same sshd, the peer of our exec channel.

#include "common/shell_quote.hpp"
#include "ssh/dial_fixture.hpp"
#include "ssh/exec.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/live_connections.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace corvella::bench {

// A private HOME with git's identity for the run, so no user's git setup
// reaches the measurement; answers the folder.
inline std::filesystem::path private_git_home(const char* tag) {
  using namespace ssh::testing;
  const auto home = make_temp_dir(tag);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  write_text(home / ".gitconfig",
             "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[safe]\n\tdirectory = *\n");
  return home;
}

// The local peer: `args` (the program first) started with posix_spawn in
// `dir`, input from /dev/null, its output read to the end, then waitpid.
inline std::string spawn_read(std::vector<std::string> args, const std::filesystem::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, fds[1], 1);
  posix_spawn_file_actions_addclose(&a, fds[0]);
  posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&a, dir.c_str());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ::posix_spawn(&pid, argv[0], &a, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&a);
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

class BenchServer {
 public:
  // `root` holds the key, the known-hosts file and the control socket.
  explicit BenchServer(const std::filesystem::path& root) : pool_(2) {
    using namespace ssh::testing;
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", root.string()));
    server_ = std::make_unique<Sshd>();
    server_->authorize(root / "id.pub");
    ssh::DialOptions dial = ssh::default_dial_options(pool_.get_executor());
    dial.known_hosts = root / "known_hosts";
    dial.auth.key_roots = ssh::KeyPathRoots{root, root, root};
    (void)ssh::save_known_host(dial.known_hosts, "127.0.0.1", server_->port(), server_->algorithm(),
                               server_->fingerprint());
    config::ConnectParams p = params_for(*server_, "key");
    p.key_path = (root / "id").string();
    auto connection =
        boost::asio::co_spawn(pool_, ssh::open_ssh_connection(p, dial), boost::asio::use_future).get();
    if (!connection) {
      std::fprintf(stderr, "dial failed: %s\n", connection.error().c_str());
      std::exit(1);
    }
    // The registry does not keep the connection alive: this object does.
    connection_ = *connection;
    ssh::register_live_connection("bench", connection_);
    reach_.dial = dial;
    reach_.blocking = pool_.get_executor();
    reach_.server_params = [](std::string_view) -> std::expected<config::ConnectParams, std::string> {
      return std::unexpected(std::string("only the live connection is used"));
    };
    ssh_base_ = fmt::format(
        "ssh -q -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -i "
        "{}/id -o ControlPath={} -p {} {}@127.0.0.1",
        root.string(), (root / "cm").string(), server_->port(), kTestUser);
    sh(ssh_base_ + " -o ControlMaster=yes -o ControlPersist=yes -f -N");
  }
  ~BenchServer() { ssh::testing::sh(ssh_base_ + " -O exit 2>/dev/null"); }

  boost::asio::thread_pool& pool() { return pool_; }
  const ssh::ServerReach& reach() const { return reach_; }
  // `ssh … 'script' </dev/null` through the ControlMaster.
  std::string ssh_line(const std::string& script) const {
    return ssh_base_ + " " + common::posix_quote(script) + " </dev/null";
  }

 private:
  boost::asio::thread_pool pool_;
  std::unique_ptr<ssh::testing::Sshd> server_;
  ssh::SharedConnection connection_;
  ssh::ServerReach reach_;
  std::string ssh_base_;
};

}  // namespace corvella::bench
