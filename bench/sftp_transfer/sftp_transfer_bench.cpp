// A large file downloaded and uploaded through the `sftp_download` and
// `sftp_upload` commands (each run connecting its own browser session, its
// events going to a counting sink), beside OpenSSH's `sftp -b` doing `get`
// and `put` with the same key against the same sshd, which offers one
// cipher only; best of three runs each, alternating, in the same run. Every
// copy is compared with the source before its time counts. Beside the
// times, the CPU seconds and page faults each side spent, per 512 MiB: ours
// is this process, the peer is the `sftp` and `ssh` client it waits for.
// The server's side, the same for both, is printed apart: the CPU seconds
// of the connection's sshd and sftp-server, sampled from /proc, which show
// how close the server is to being what bounds both.
//
//   sftp_transfer_bench [MiB] [down|up]   (default 512, both ways; run as
//   root: it starts sshd; the disk needs room for the source and one copy)

#include "support/sftp_bench.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = bench::BenchClock;
using bench::kBenchCipher;
using bench::seconds_since;

namespace {

constexpr int kRounds = 3;

bool same_file(const fs::path& a, const fs::path& b) {
  return sh(fmt::format("cmp -s {} {}", a.string(), b.string()));
}

// CPU seconds and page faults so far, of this process or of its waited-for
// children.
struct Usage {
  double cpu = 0;
  double faults = 0;
};

Usage usage(int who) {
  rusage u{};
  ::getrusage(who, &u);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {secs(u.ru_utime) + secs(u.ru_stime), static_cast<double>(u.ru_minflt + u.ru_majflt)};
}

// The CPU seconds of the server's processes for the connections, by name,
// sampled every 10 ms while it runs (a process's last few milliseconds
// before it ends go uncounted).
class ServerCpu {
 public:
  explicit ServerCpu(const Sshd& server)
      : server_(server), sampler_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}

  // What ran since the last call, once the connections' processes are gone.
  std::map<std::string, double> take() {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!server_.processes_named("sshd").empty() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sample();
    std::lock_guard lock(mu_);
    std::map<std::string, double> by_name;
    for (const auto& [key, seen] : seen_) by_name[seen.first] += seen.second;
    seen_.clear();
    return by_name;
  }

 private:
  void sample() {
    static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const char* name : {"sshd", "sftp-server"}) {
      for (const auto& own : server_.processes_named(name)) {
        const pid_t pid = own.pid();
        // Empty when the process has just ended.
        const std::string stat = read_text(fmt::format("/proc/{}/stat", pid));
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state is field 3, utime 14, stime 15, starttime 22.
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() < 20) continue;
        const double cpu = (std::stod(f[11]) + std::stod(f[12])) / ticks;
        std::lock_guard lock(mu_);
        seen_[{pid, f[19]}] = {name, cpu};
      }
    }
  }

  const Sshd& server_;
  std::mutex mu_;
  // (pid, start time): name, CPU seconds so far.
  std::map<std::pair<pid_t, std::string>, std::pair<std::string, double>> seen_;
  std::jthread sampler_;  // last: stops before what it reads goes
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 512;
  const std::string only = argc > 2 ? argv[2] : "";
  // The copies run to gigabytes on a disk others share: gone however the
  // run ends.
  const corvella::testing::TempDir temp("corvella-sftpbench");
  const fs::path& dir = temp.path();
  const fs::path source = dir / "source.bin";
  sh(fmt::format("head -c {} /dev/urandom > {}", mib << 20, source.string()));
  bench::make_bench_key(dir);
  sh(fmt::format("chown {} {}", kTestUser, source.string()));

  ssh::testing::Sshd server(bench::bench_sshd_options());
  server.authorize(dir / "id.pub");

  ServerCpu server_cpu(server);
  boost::asio::thread_pool pool(4);
  bench::CountingSink sink;
  ssh::SftpManager manager;
  ssh::SftpDeps deps = bench::bench_sftp_deps(sink, pool.get_executor(), server, dir);

  // One command run on a fresh session: connect, transfer, disconnect.
  const auto ours = [&](bool down, const fs::path& from, const fs::path& to) -> std::optional<double> {
    const auto start = Clock::now();
    auto connected = boost::asio::co_spawn(pool, ssh::sftp_connect(deps, manager, "bench"), boost::asio::use_future).get();
    if (!connected) {
      std::fprintf(stderr, "connect: %s\n", connected.error().c_str());
      return std::nullopt;
    }
    const std::string id(connected->as_object().at("id").as_string());
    auto done = boost::asio::co_spawn(pool,
                                      down ? ssh::sftp_download(deps, manager, id, from.string(), to.string())
                                           : ssh::sftp_upload(deps, manager, id, from.string(), to.string()),
                                      boost::asio::use_future)
                    .get();
    manager.remove(id);
    const double s = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "%s: %s\n", down ? "download" : "upload", done.error().c_str());
      return std::nullopt;
    }
    return s;
  };
  const auto openssh = [&](bool down, const fs::path& from, const fs::path& to) {
    return bench::openssh_sftp_batch(server, dir,
                                     fmt::format("{} {} {}\n", down ? "get" : "put", from.string(), to.string()));
  };

  struct Way {
    const char* name;
    bool down;
    double ours = 1e9;
    double peer = 1e9;
    Usage ours_use{1e9, 1e18};
    Usage peer_use{1e9, 1e18};
    // The server's sshd and sftp-server, the least of the rounds.
    std::map<std::string, double> ours_server;
    std::map<std::string, double> peer_server;
  } ways[] = {{"download", true}, {"upload", false}};
  for (int round = 0; round < kRounds; ++round) {
    for (auto& w : ways) {
      if (!only.empty() && only != (w.down ? "down" : "up")) continue;
      const fs::path ours_copy = dir / fmt::format("ours-{}.bin", w.name);
      const fs::path peer_copy = dir / fmt::format("peer-{}.bin", w.name);
      for (int turn = 0; turn < 2; ++turn) {
        const bool ours_turn = (turn == 0) == (round % 2 == 0);  // alternate who goes first
        const fs::path& copy = ours_turn ? ours_copy : peer_copy;
        fs::remove(copy);
        const int who = ours_turn ? RUSAGE_SELF : RUSAGE_CHILDREN;
        (void)server_cpu.take();
        const Usage before = usage(who);
        auto s = ours_turn ? ours(w.down, source, copy) : openssh(w.down, source, copy);
        const Usage after = usage(who);
        auto& server_best = ours_turn ? w.ours_server : w.peer_server;
        for (const auto& [name, cpu] : server_cpu.take())
          server_best[name] = server_best.contains(name) ? std::min(server_best[name], cpu) : cpu;
        Usage& best = ours_turn ? w.ours_use : w.peer_use;
        best.cpu = std::min(best.cpu, after.cpu - before.cpu);
        best.faults = std::min(best.faults, after.faults - before.faults);
        const bool same = s && same_file(source, copy);
        // Only the source and the copy being made are ever on disk.
        fs::remove(copy);
        if (!same) {
          std::fprintf(stderr, "%s %s: %s\n", ours_turn ? "ours" : "sftp -b", w.name,
                       s ? "the copy differs from the source" : "the transfer failed");
          return 1;
        }
        (ours_turn ? w.ours : w.peer) = std::min(ours_turn ? w.ours : w.peer, *s);
      }
    }
  }
  pool.join();

  std::printf("%zu MiB file, cipher %s, best of %d (connect, transfer, hang up)\n", mib, kBenchCipher, kRounds);
  for (const auto& w : ways) {
    if (!only.empty() && only != (w.down ? "down" : "up")) continue;
    const double m = static_cast<double>(mib);
    std::printf("  %-8s  sftp -b (OpenSSH) %7.3f s %8.1f MiB/s   ours %7.3f s %8.1f MiB/s   ratio %.2f\n", w.name,
                w.peer, m / w.peer, w.ours, m / w.ours, w.peer / w.ours);
    // Per 512 MiB, the least of the rounds.
    const double per = 512.0 / m;
    std::printf("  %-8s  sftp -b (OpenSSH) %7.2f CPU s %9.0f faults   ours %7.2f CPU s %9.0f faults (per 512 MiB)\n",
                "", w.peer_use.cpu * per, w.peer_use.faults * per, w.ours_use.cpu * per, w.ours_use.faults * per);
    const auto server = [&](const std::map<std::string, double>& m) {
      const auto of = [&](const char* name) { return m.contains(name) ? m.at(name) * per : 0.0; };
      return fmt::format("sshd {:5.2f} + sftp-server {:5.2f} CPU s", of("sshd"), of("sftp-server"));
    };
    std::printf("  %-8s  the server: for sftp -b %s   for ours %s (per 512 MiB)\n", "", server(w.peer_server).c_str(),
                server(w.ours_server).c_str());
  }
  std::printf("  events to the sink: %zu, failed files: %zu\n", sink.events(), sink.failures());
  return 0;
}
