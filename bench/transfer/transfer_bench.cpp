// The transfer engine beside OpenSSH in the same run, with the same key and
// the one cipher both sshd's offer:
//   - a large file from one sshd to the other through this PC (saved
//     servers "a" and "b") beside `scp -3` between the same two servers;
//   - many small files from this PC into a server beside `sftp -b` doing
//     `put -r`.
// Each run connects, copies and hangs up; best of three, alternating who
// goes first. Every copy is compared with its source before its time counts.
//
//   transfer_bench [MiB] [files] [rounds]   (defaults 512, 5000, 3; run as root: it starts sshd)

#include "ssh/known_hosts.hpp"
#include "support/sftp_bench.hpp"
#include "transfer/plan.hpp"
#include "transfer/run.hpp"

#include "ssh/peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = bench::BenchClock;
using bench::same_tree;
using bench::seconds_since;

namespace {

constexpr const char* kCipher = bench::kBenchCipher;

std::string openssh_options(const fs::path& dir) {
  return fmt::format("-q -F /dev/null -o Ciphers={} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                     "-o BatchMode=yes -i {}/id",
                     kCipher, dir.string());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
  const int file_count = argc > 2 ? std::stoi(argv[2]) : 5000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const fs::path dir = make_temp_dir("xferbench");
  ::chmod(dir.c_str(), 0755);
  const fs::path big = dir / "big.bin";
  const fs::path many = dir / "many";
  sh(fmt::format("head -c {} /dev/urandom > {}", mib << 20, big.string()));
  fs::create_directories(many);
  // One read of random bytes cut into the files: a shell per file takes
  // minutes on a busy machine.
  const fs::path pool_file = dir / "pool";
  sh(fmt::format("head -c {} /dev/urandom > {}", file_count * 4096, pool_file.string()));
  sh(fmt::format("cd {} && split -a 5 -d -b 4096 {} f && rm {}", many.string(), pool_file.string(),
                 pool_file.string()));
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", dir.string()));
  sh(fmt::format("chown -R {} {}", kTestUser, dir.string()));

  Sshd a(SshdOptions{.extra = {fmt::format("Ciphers {}", kCipher)}});
  Sshd b(SshdOptions{.extra = {fmt::format("Ciphers {}", kCipher)}});
  a.authorize(dir / "id.pub");
  b.authorize(dir / "id.pub");

  boost::asio::thread_pool pool(4);
  transfer::TransferContext ctx = transfer::default_transfer_context(pool.get_executor(), pool.get_executor());
  ctx.reach.dial.known_hosts = dir / "known_hosts";
  for (const Sshd* s : {&a, &b})
    (void)ssh::save_known_host(ctx.reach.dial.known_hosts, "127.0.0.1", s->port(), s->algorithm(), s->fingerprint());
  ctx.reach.server_params = [&](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
    config::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = id == "a" ? a.port() : b.port();
    p.user = kTestUser;
    p.auth = "key";
    p.key_path = (dir / "id").string();
    return p;
  };
  ctx.local_home = [&] { return std::optional<std::string>(dir.string()); };
  // A busy machine can hold one reply past the client's 10 s, which would
  // end the run instead of timing it; OpenSSH's tools wait as long as it takes.
  ctx.limits.sftp.reply_limit = std::chrono::minutes(1);
  ctx.limits.sftp_op = std::chrono::minutes(1);

  const auto ours = [&](transfer::TransferEndpoint from, transfer::TransferEndpoint to, std::string path,
                        const fs::path& dest) -> std::optional<double> {
    const auto start = Clock::now();
    auto plan = boost::asio::co_spawn(pool,
                                      transfer::prepare_transfer(ctx, std::move(from), std::move(to), {path},
                                                                 dest.string(), std::uint64_t(1) << 40),
                                      boost::asio::use_future)
                    .get();
    if (!plan) {
      std::fprintf(stderr, "prepare: %s\n", plan.error().c_str());
      return std::nullopt;
    }
    auto done = boost::asio::co_spawn(pool, transfer::run_transfer_for_coord(ctx, std::move(*plan)),
                                      boost::asio::use_future)
                    .get();
    const double s = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "run: %s\n", done.error().c_str());
      return std::nullopt;
    }
    return s;
  };

  struct Way {
    const char* name;
    const char* peer_name;
    double units;  // MiB or files
    const char* unit;
    double ours = 1e9;
    double peer = 1e9;
  } ways[] = {{"server to server", "scp -3", static_cast<double>(mib), "MiB/s"},
              {"this PC to a server", "sftp -b put -r", static_cast<double>(file_count), "files/s"}};

  for (int round = 0; round < rounds; ++round) {
    for (int w = 0; w < 2; ++w) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool ours_turn = (turn == 0) == (round % 2 == 0);  // alternate who goes first
        const fs::path out = dir / fmt::format("out-{}-{}", w, ours_turn ? "ours" : "peer");
        fs::remove_all(out);
        fs::create_directories(out);
        sh(fmt::format("chown {} {}", kTestUser, out.string()));
        std::optional<double> s;
        fs::path copy;
        if (w == 0) {
          copy = out / "big.bin";
          if (ours_turn) {
            s = ours({"a", dir.string(), "a"}, {"b", {}, "b"}, "big.bin", out);
          } else {
            const auto start = Clock::now();
            const bool ok = sh(fmt::format("scp -3 {} scp://{}@127.0.0.1:{}/{} scp://{}@127.0.0.1:{}/{}",
                                           openssh_options(dir), kTestUser, a.port(), big.string(), kTestUser,
                                           b.port(), copy.string()));
            if (ok) s = seconds_since(start);
          }
          if (s && !same_tree(big, copy)) s.reset();
        } else {
          copy = out / "many";
          if (ours_turn) {
            s = ours({std::nullopt, dir.string(), "local"}, {"a", {}, "a"}, "many", out);
          } else {
            const fs::path batch = dir / "batch";
            write_text(batch, fmt::format("put -r {} {}\n", many.string(), copy.string()));
            const auto start = Clock::now();
            const bool ok = sh(fmt::format("sftp {} -P {} -b {} {}@127.0.0.1 >/dev/null", openssh_options(dir),
                                           a.port(), batch.string(), kTestUser));
            if (ok) s = seconds_since(start);
          }
          if (s && !same_tree(many, copy)) s.reset();
        }
        if (!s) {
          std::fprintf(stderr, "%s %s: failed, or the copy differs from the source\n",
                       ours_turn ? "ours" : ways[w].peer_name, ways[w].name);
          return 1;
        }
        double& best = ours_turn ? ways[w].ours : ways[w].peer;
        best = std::min(best, *s);
        fs::remove_all(out);
      }
    }
  }
  pool.join();

  std::printf("%zu MiB file and %d files of 4 KiB, cipher %s, best of %d (connect, copy, hang up)\n", mib,
              file_count, kCipher, rounds);
  for (const auto& w : ways) {
    std::printf("  %-20s %-15s %7.3f s %9.1f %s   ours %7.3f s %9.1f %s   ratio %.2f\n", w.name, w.peer_name, w.peer,
                w.units / w.peer, w.unit, w.ours, w.units / w.ours, w.unit, w.peer / w.ours);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
