#pragma once
// What the SFTP benchmarks share: an sshd offering one cipher with a new
// key authorised, our dependencies pointed at it with that key, OpenSSH's
// `sftp -b` run against it with the same key and cipher, and a sink that
// counts the events our side sends.

#include "commands/events.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/sftp_commands.hpp"

#include "ssh/peers.hpp"

#include <atomic>
#include <chrono>

namespace corvella::bench {

using std::filesystem::path;
using BenchClock = std::chrono::steady_clock;

inline constexpr const char* kBenchCipher = "aes128-gcm@openssh.com";

inline double seconds_since(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The same names with the same bytes under both paths (a file or a tree).
inline bool same_tree(const path& a, const path& b) {
  return std::filesystem::exists(b) &&
         ssh::testing::sh(fmt::format("diff -r -q {} {} >/dev/null", a.string(), b.string()));
}

// Counts every event, and the "sftp-file-done" events of failed files.
class CountingSink : public commands::EventSink {
 public:
  using commands::EventSink::emit;
  using commands::EventSink::emit_to;
  void emit(std::string_view event, commands::PageJson payload) override {
    emit_to("*", event, std::move(payload));
  }
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    ++events_;
    if (event == "sftp-file-done" && payload.find("\"ok\":true") == std::string::npos) ++failures_;
  }
  std::size_t events() const { return events_; }
  std::size_t failures() const { return failures_; }

 private:
  std::atomic<std::size_t> events_{0};
  std::atomic<std::size_t> failures_{0};
};

// A key `dir`/id to sign in with; `dir` itself is made the test account's,
// so that its server can write there.
inline void make_bench_key(const path& dir) {
  using namespace ssh::testing;
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", dir.string()));
  sh(fmt::format("chown {} {}", kTestUser, dir.string()));
  ::chmod(dir.c_str(), 0755);
}

// sshd with the one cipher and `dir`/id authorised.
inline ssh::testing::SshdOptions bench_sshd_options() {
  return ssh::testing::SshdOptions{.extra = {fmt::format("Ciphers {}", kBenchCipher)}};
}

// Our SFTP dependencies signing in to `server` with `dir`/id.
inline ssh::SftpDeps bench_sftp_deps(commands::EventSink& sink, boost::asio::any_io_executor pool,
                                     const ssh::testing::Sshd& server, const path& dir) {
  ssh::SftpDeps deps = ssh::default_sftp_deps(sink, pool, pool);
  // A busy machine's disk answers a file's sync late; that is a slow reply,
  // not the lost connection the program's 10 s are for.
  deps.settings.reply_limit = std::chrono::minutes(1);
  deps.dial.known_hosts = dir / "known_hosts";
  (void)ssh::save_known_host(deps.dial.known_hosts, "127.0.0.1", server.port(), server.algorithm(),
                             server.fingerprint());
  deps.server_params = [port = server.port(),
                        dir](std::string_view) -> std::expected<config::ConnectParams, std::string> {
    config::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = ssh::testing::kTestUser;
    p.auth = "key";
    p.key_path = (dir / "id").string();
    return p;
  };
  return deps;
}

// OpenSSH's `sftp -b` with the batch `commands` on a fresh connection; its
// time from start to hang-up, or nothing when it failed.
inline std::optional<double> openssh_sftp_batch(const ssh::testing::Sshd& server, const path& dir,
                                                const std::string& commands) {
  using namespace ssh::testing;
  const path batch = dir / "batch";
  write_text(batch, commands);
  const auto start = BenchClock::now();
  const bool ok = sh(fmt::format(
      "sftp -q -F /dev/null -o Ciphers={} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      "-o BatchMode=yes -i {}/id -P {} -b {} {}@127.0.0.1 >/dev/null",
      kBenchCipher, dir.string(), server.port(), batch.string(), kTestUser));
  const double s = seconds_since(start);
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace corvella::bench
