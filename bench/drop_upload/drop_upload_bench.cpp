// A drop of 2,000 files of 16 KiB in one folder plus one 64 MiB file sent
// with `upload_dropped` (its own connection, its progress events to a
// counting sink), beside OpenSSH's `sftp -b` doing `put -r` of the folder
// and `put` of the file, on a fresh connection each, with the same key
// against the same sshd, which offers one cipher only; best of three runs
// each, alternating who goes first, in the same run. Every copy is
// compared with the source tree before its time counts.
//
//   drop_upload_bench [files] [big MiB]   (default 2000 and 64; run as root: it starts sshd)

#include "ssh/drop_upload.hpp"
#include "support/sftp_bench.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <pwd.h>

#include <algorithm>
#include <cstdio>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = bench::BenchClock;
using bench::kBenchCipher;
using bench::same_tree;
using bench::seconds_since;

namespace {

constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 2000;
  const std::size_t big_mib = argc > 2 ? std::stoul(argv[2]) : 64;
  const fs::path dir = make_temp_dir("dropbench");
  const fs::path source = dir / "source";
  const fs::path small = source / "small";
  const fs::path big = source / "big.bin";
  fs::create_directories(small);
  sh(fmt::format("head -c {} /dev/urandom > {}", files * 16384, (dir / "pool").string()));
  sh(fmt::format("cd {} && split -a 5 -d -b 16384 {} f && rm {}", small.string(), (dir / "pool").string(),
                 (dir / "pool").string()));
  sh(fmt::format("head -c {} /dev/urandom > {}", big_mib << 20, big.string()));
  bench::make_bench_key(dir);
  sh(fmt::format("chown -R {} {}", kTestUser, source.string()));
  const passwd* pw = ::getpwnam(kTestUser);
  if (!pw) {
    std::fprintf(stderr, "no account %s\n", kTestUser);
    return 1;
  }
  const fs::path pastes = fs::path(pw->pw_dir) / ssh::kPasteFolder;
  // The paste folder is the test account's, shared with the tests of every
  // checkout on this machine: held as they hold it, for as long as it is
  // written to and removed.
  AccountHomeLock home_lock;
  if (!home_lock.held()) {
    std::fprintf(stderr, "cannot take the test account's home lock\n");
    return 1;
  }

  Sshd server(bench::bench_sshd_options());
  server.authorize(dir / "id.pub");

  boost::asio::thread_pool pool(4);
  bench::CountingSink sink;
  ssh::SftpDeps deps = bench::bench_sftp_deps(sink, pool.get_executor(), server, dir);

  // The drop command as the window sends it; the items land under the stamp.
  const auto ours = [&](int round, fs::path& landed) -> std::optional<double> {
    ssh::DropRequest request{"bench", {small.string(), big.string()}};
    request.max_mb = 100000;
    request.stamp = fmt::format("bench{}", round);
    landed = pastes / fmt::format("{}-small", request.stamp);
    const auto start = Clock::now();
    auto done =
        boost::asio::co_spawn(pool, ssh::upload_dropped(deps, std::move(request)), boost::asio::use_future)
            .get();
    const double s = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "upload_dropped: %s\n", done.error().c_str());
      return std::nullopt;
    }
    const auto& reply = done->as_object();
    if (reply.at("uploaded").to_number<std::size_t>() != files + 1 ||
        reply.at("failed").to_number<int>() != 0) {
      std::fprintf(stderr, "upload_dropped: %s\n", boost::json::serialize(reply).c_str());
      return std::nullopt;
    }
    if (!same_tree(big, landed.parent_path() / fmt::format("bench{}-big.bin", round))) return std::nullopt;
    return s;
  };
  const auto openssh = [&](int round, fs::path& landed) -> std::optional<double> {
    const fs::path target = dir / fmt::format("peer{}", round);
    landed = target / "small";
    auto s = bench::openssh_sftp_batch(server, dir,
                                       fmt::format("mkdir {0}\nput -r {1} {0}/small\nput {2} {0}/big.bin\n",
                                                   target.string(), small.string(), big.string()));
    if (!s || !same_tree(big, target / "big.bin")) return std::nullopt;
    return s;
  };

  double best_ours = 1e9;
  double best_peer = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_turn = (turn == 0) == (round % 2 == 0);  // alternate who goes first
      fs::path landed;
      auto s = ours_turn ? ours(round, landed) : openssh(round, landed);
      if (!s || !same_tree(small, landed)) {
        std::fprintf(stderr, "%s: the copy differs from the source\n", ours_turn ? "ours" : "sftp -b");
        return 1;
      }
      double& best = ours_turn ? best_ours : best_peer;
      best = std::min(best, *s);
      std::error_code ec;
      fs::remove_all(ours_turn ? pastes : landed.parent_path(), ec);
    }
  }
  pool.join();

  const double mib = static_cast<double>(files * 16384 + (big_mib << 20)) / (1 << 20);
  std::printf(
      "%zu files of 16 KiB and one %zu MiB file (%.1f MiB), cipher %s, best of %d (connect, upload, hang "
      "up)\n",
      files, big_mib, mib, kBenchCipher, kRounds);
  std::printf("  sftp -b put -r (OpenSSH) %7.3f s %8.1f MiB/s\n", best_peer, mib / best_peer);
  std::printf("  upload_dropped (ours)    %7.3f s %8.1f MiB/s\n", best_ours, mib / best_ours);
  std::printf("  ratio (OpenSSH time / ours) %.2f   events to the sink: %zu\n", best_peer / best_ours,
              sink.events());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
