#pragma once
// A dial environment for tests: a runtime, a private known_hosts and key
// folder, and saved servers for jump hops kept in memory.

#include "ssh/dial.hpp"
#include "ssh/known_hosts.hpp"

#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvella::ssh::testing {

inline config::ConnectParams params_for(const Sshd& server, std::string auth = "password") {
  config::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = server.port();
  p.user = kTestUser;
  p.auth = std::move(auth);
  if (p.auth == "password") p.password = kTestPassword;
  return p;
}

class DialTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Fixtures hand folders to the test account before their server starts:
    // on a fresh machine the account must exist first.
    ensure_test_account();
    dir_ = make_temp_dir("dial");
    options_ = default_dial_options(rt_.executor());
    // The program's own limits (15 s to reach a server, a minute in all)
    // are for a person waiting; the tests' servers run on machines that may
    // be loaded far beyond a person's, where a handshake took longer than
    // 15 s. Tests of the limits set their own.
    options_.direct_limit = corvella::testing::kPatience;
    options_.total_limit = 2 * corvella::testing::kPatience;
    options_.known_hosts = dir_ / "known_hosts";
    options_.auth.key_roots = KeyPathRoots{dir_, dir_, dir_};
    options_.jump_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      auto it = saved_.find(std::string(id));
      if (it == saved_.end()) return std::unexpected(std::string("server not found"));
      return it->second;
    };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void trust(const Sshd& server) {
    ASSERT_TRUE(save_known_host(options_.known_hosts, "127.0.0.1", server.port(), server.algorithm(),
                                server.fingerprint()));
  }

  std::expected<SharedConnection, std::string> dial(const config::ConnectParams& p) {
    return rt_.run(open_ssh_connection(p, options_));
  }

  Runtime rt_;
  fs::path dir_;
  DialOptions options_;
  std::map<std::string, config::ConnectParams> saved_;
};

// A TCP listener that completes connections and then never says a word.
class MuteServer {
 public:
  MuteServer() : listener_(listen_loopback()) {}
  ~MuteServer() { ::close(listener_.fd); }
  std::uint16_t port() const { return listener_.port; }

 private:
  LoopbackListener listener_;
};

// Password sign-in as `user` at 127.0.0.1:port.
inline config::ConnectParams loopback_params(std::uint16_t port, std::string user = "x",
                                             std::optional<std::string> password = std::nullopt) {
  config::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = port;
  p.user = std::move(user);
  p.auth = "password";
  p.password = std::move(password);
  return p;
}

// The runtime's one-time parts (Asio's lookup thread, libssh's start-up)
// come with the first dial; a refused one brings them without a peer.
inline void warm_up(DialTest& t) { (void)t.dial(loopback_params(free_port())); }

// Waits (boundedly) until the process is back to `fds` descriptors and
// `threads` threads; what it finds is returned for the assertion.
inline std::pair<std::size_t, std::size_t> settle_to(std::size_t fds, std::size_t threads) {
  corvella::testing::eventually([&] { return open_fds() <= fds && live_threads() <= threads; });
  return {open_fds(), live_threads()};
}

}  // namespace corvella::ssh::testing
