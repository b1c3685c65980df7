#pragma once
// The SSH benchmarks' server: OpenSSH's sshd on a loopback port offering
// one cipher and taking one fresh key, with the program's dial options and
// the parameters that sign in with that key. Run as root.

#include "config/connect_params.hpp"
#include "ssh/dial.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/peers.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace corvella::bench {

struct KeySshd {
  // `dir` gets the key ("id", "id.pub") and the known-hosts file; it and
  // everything in it are handed to the test account.
  KeySshd(const std::filesystem::path& dir, ssh::testing::SshdOptions options, std::string_view cipher,
          boost::asio::any_io_executor pool)
      : server((prepare(dir, options, cipher), std::move(options))) {
    server.authorize(dir / "id.pub");
    dial = ssh::default_dial_options(std::move(pool));
    dial.known_hosts = dir / "known_hosts";
    (void)ssh::save_known_host(dial.known_hosts, "127.0.0.1", server.port(), server.algorithm(),
                               server.fingerprint());
    params.host = "127.0.0.1";
    params.port = server.port();
    params.user = ssh::testing::kTestUser;
    params.auth = "key";
    params.key_path = (dir / "id").string();
  }

  ssh::testing::Sshd server;
  ssh::DialOptions dial;
  config::ConnectParams params;

 private:
  static void prepare(const std::filesystem::path& dir, ssh::testing::SshdOptions& options, std::string_view cipher) {
    using namespace ssh::testing;
    sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", dir.string()));
    sh(fmt::format("chown -R {} {}", kTestUser, dir.string()));
    ::chmod(dir.c_str(), 0755);
    options.extra.push_back(fmt::format("Ciphers {}", cipher));
  }
};

}  // namespace corvella::bench
