// The connection test (`ssh_probe`: connect, check the host key, sign in
// with a key, hang up) beside OpenSSH's `ssh -o BatchMode=yes ... true`
// against the same sshd with the same key and cipher, alternating, in the
// same run. Every round of both must succeed; the medians are compared.
//
//   ssh_probe_bench [rounds]   (default 30; run as root: it starts sshd)

#include "ssh/known_hosts.hpp"
#include "ssh/probe.hpp"

#include "ssh/peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCipher = "aes128-gcm@openssh.com";

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 30;
  const fs::path dir = make_temp_dir("probebench");
  ::chmod(dir.c_str(), 0755);
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", dir.string()));
  Sshd server(SshdOptions{.extra = {fmt::format("Ciphers {}", kCipher)}});
  server.authorize(dir / "id.pub");

  const std::string ssh_line = fmt::format(
      "ssh -q -F /dev/null -o Ciphers={} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      "-o BatchMode=yes -i {}/id -p {} {}@127.0.0.1 true </dev/null",
      kCipher, dir.string(), server.port(), kTestUser);

  boost::asio::thread_pool pool(2);
  ssh::DialOptions dial = ssh::default_dial_options(pool.get_executor());
  dial.known_hosts = dir / "known_hosts";
  (void)ssh::save_known_host(dial.known_hosts, "127.0.0.1", server.port(), server.algorithm(),
                             server.fingerprint());
  ssh::ProbeParams p;
  p.host = "127.0.0.1";
  p.port = server.port();
  p.user = kTestUser;
  p.auth = "key";
  p.key_path = (dir / "id").string();
  const config::SecretLookup no_secrets =
      [](std::string_view) -> std::expected<std::optional<std::string>, std::string> {
    return std::optional<std::string>();
  };

  std::vector<double> peer, ours;
  int peer_ok = 0, ours_ok = 0;
  for (int i = 0; i < rounds; ++i) {
    // Alternating which goes first, so neither always meets a warm server.
    for (int turn = 0; turn < 2; ++turn) {
      if ((i + turn) % 2 == 0) {
        const auto start = Clock::now();
        const bool ok = sh(ssh_line);
        peer.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        peer_ok += ok;
      } else {
        const auto start = Clock::now();
        auto ms =
            boost::asio::co_spawn(pool, ssh::ssh_probe(p, no_secrets, dial), boost::asio::use_future).get();
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (ms)
          ++ours_ok;
        else
          std::fprintf(stderr, "probe: %s\n", ms.error().c_str());
      }
    }
  }
  pool.join();

  std::printf("sign-in with an ed25519 key, cipher %s, %d rounds each, alternating\n", kCipher, rounds);
  std::printf("  ssh BatchMode ... true (OpenSSH)  median %8.1f ms  %d/%d succeeded\n", median_ms(peer),
              peer_ok, rounds);
  std::printf("  ssh_probe (ours)                  median %8.1f ms  %d/%d succeeded\n", median_ms(ours),
              ours_ok, rounds);
  std::printf("  ratio ours/OpenSSH                %8.2f (time; target <= 1.0)\n",
              median_ms(ours) / median_ms(peer));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return peer_ok == rounds && ours_ok == rounds ? 0 : 1;
}
