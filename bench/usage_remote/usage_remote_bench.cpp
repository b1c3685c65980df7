// The server usage scan on a fresh login over a synthetic tree of Claude
// logs, beside `ssh host cat <the same files> >/dev/null` with the same key
// against the same sshd (one cipher offered); best of three, alternating,
// in the same run. Then whole lines are appended over ten files and the
// scan runs again: its SFTP read bytes must equal the appended bytes, the
// bytes its socket received stay within those plus what the same scan of
// the unchanged tree received (sign-in and the walk's listings), and its
// rows are those of a local scan of the same tree.
//
// The scan is timed with several files in flight (the command's setting)
// and with one at a time, in the same rounds.
//
//   usage_remote_bench [MB] [files in flight]   (default 400 and 4; run as root: it starts sshd)

#include "ssh/sftp_session.hpp"
#include "support/key_sshd.hpp"
#include "support/socket_bytes.hpp"
#include "usage/local_usage.hpp"
#include "usage/remote/remote_cache.hpp"
#include "usage/remote/remote_detail.hpp"
#include "usage_scan/corpus.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCipher = "aes128-gcm@openssh.com";
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Scan {
  usage::UsageDetail detail;
  std::uint64_t sftp_bytes = 0;
  std::uint64_t socket_bytes = 0;  // received on the connection, as the kernel counted them
  double seconds = 0;
};

std::uint64_t row_messages(const usage::UsageDetail& d) {
  std::uint64_t n = 0;
  for (const auto& r : d.rows) n += r.messages;
  return n;
}

bool same_rows(const usage::UsageDetail& a, const usage::UsageDetail& b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    const auto &x = a.rows[i], &y = b.rows[i];
    if (x.agent != y.agent || x.model != y.model || x.day != y.day || x.project != y.project ||
        x.input != y.input || x.output != y.output || x.cache_read != y.cache_read ||
        x.cache_write != y.cache_write || x.messages != y.messages)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mb = argc > 1 ? std::stoull(argv[1]) : 400;
  const unsigned in_flight = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 4;
  const fs::path dir = make_temp_dir("usageremote");
  const fs::path home = dir / "home";
  const std::int64_t now = now_ms();
  const auto corpus = usage::bench::write_claude_corpus(home / ".claude", mb * 1'000'000, now);
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(home / ".claude/projects"))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::uint64_t on_disk = 0;
  for (const auto& f : files) on_disk += fs::file_size(f);
  // Page cache warm for both sides.
  sh(fmt::format("cat {}/.claude/projects/*/* > /dev/null", home.string()));

  boost::asio::thread_pool pool(4);
  bench::KeySshd sshd(dir, SshdOptions{.sftp_subsystem = "/usr/lib/openssh/sftp-server -d " + home.string()},
                      kCipher, pool.get_executor());
  const Sshd& server = sshd.server;
  const ssh::DialOptions& dial = sshd.dial;
  const config::ConnectParams& params = sshd.params;

  // A fresh login, the SFTP session and the scan, as the command's new-connection road runs them.
  usage::remote::DetailOptions parallel;
  parallel.files_in_flight = in_flight;
  parallel.workers = pool.get_executor();
  usage::remote::DetailOptions serial = parallel;
  serial.files_in_flight = 1;
  const auto ours = [&](const usage::remote::DetailOptions& options) -> std::optional<Scan> {
    const auto start = Clock::now();
    auto c =
        boost::asio::co_spawn(pool, ssh::open_ssh_connection(params, dial), boost::asio::use_future).get();
    if (!c) {
      std::fprintf(stderr, "connect: %s\n", c.error().c_str());
      return std::nullopt;
    }
    auto s = boost::asio::co_spawn(pool, ssh::sftp_open_session(**c), boost::asio::use_future).get();
    if (!s) {
      std::fprintf(stderr, "sftp: %s\n", s.error().text.c_str());
      return std::nullopt;
    }
    const usage::remote::RemoteScan scan{*s, ssh::Deadline(ssh::Clock::now() + std::chrono::seconds(40))};
    Scan out;
    out.detail =
        boost::asio::co_spawn(
            pool,
            usage::remote::scan_remote_usage_detail(
                scan, "bench", {}, usage::remote::DetailWindow{now - 86'400'000, now + 1, now}, options),
            boost::asio::use_future)
            .get();
    out.sftp_bytes = (*s)->bytes_read();
    out.socket_bytes = bench::tcp_bytes_received_from(server.port());
    out.seconds = seconds_since(start);
    if (scan.expired()) {
      std::fprintf(stderr, "the scan ran past its 40 s\n");
      return std::nullopt;
    }
    return out;
  };
  const fs::path list = dir / "files";
  {
    std::string text;
    for (const auto& f : files) text += f + "\n";
    write_text(list, text);
  }
  const auto peer = [&]() -> std::optional<double> {
    const auto start = Clock::now();
    const bool ok = sh(fmt::format(
        "ssh -q -F /dev/null -o Ciphers={} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o BatchMode=yes -i {}/id -p {} {}@127.0.0.1 'xargs cat' < {} > /dev/null",
        kCipher, dir.string(), server.port(), kTestUser, list.string()));
    if (!ok) return std::nullopt;
    return seconds_since(start);
  };

  double best_ours = 1e9, best_serial = 1e9, best_peer = 1e9;
  Scan last;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      // Rotated, so that no side always runs first.
      const int who = (turn + round) % 3;
      if (who < 2) {
        usage::remote::clear_remote_usage_cache();  // every timed scan reads the whole tree
        auto s = ours(who == 0 ? parallel : serial);
        if (!s) return 1;
        double& best = who == 0 ? best_ours : best_serial;
        best = std::min(best, s->seconds);
        if (who == 0) last = std::move(*s);
      } else {
        auto s = peer();
        if (!s) {
          std::fprintf(stderr, "ssh cat failed\n");
          return 1;
        }
        best_peer = std::min(best_peer, *s);
      }
    }
  }

  // Unchanged files move nothing; on a loaded machine a read of the timed
  // scans may have hit the client's reply limit, and this scan then takes
  // the rest, so that the append below is measured alone.
  auto settle = ours(parallel);
  if (!settle) return 1;

  // Whole lines appended over ten files: the next scan moves exactly them.
  std::uint64_t appended = 0;
  const std::string line = [&] {
    std::ifstream in(files.front());
    std::string first;
    std::getline(in, first);
    return first + "\n";
  }();
  const std::uint64_t per_file = (1u << 20) / 10;
  for (std::size_t i = 0; i < 10 && i < files.size(); ++i) {
    std::string more;
    while (more.size() + line.size() <= per_file) more += line;
    std::ofstream(files[i], std::ios::binary | std::ios::app) << more;
    appended += more.size();
  }
  auto again = ours(parallel);
  if (!again) return 1;

  usage::LocalUsageOptions options;
  options.roots = [home] { return usage::agent_log_roots(home); };
  options.now_ms = [now] { return now; };
  options.warm_up = false;
  usage::LocalUsage local(options);
  const auto want = local.scan_usage_window(now - 86'400'000, now + 1, {});

  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%llu files, %.1f MB of Claude logs, cipher %s, best of %d (login, scan, hang up)\n",
              static_cast<unsigned long long>(corpus.files), static_cast<double>(corpus.bytes) / 1e6, kCipher,
              kRounds);
  std::printf(
      "  ssh cat (OpenSSH) %7.3f s   ours (%u files in flight) %7.3f s   ratio ours/peer %.2f (target <= "
      "2)\n",
      best_peer, in_flight, best_ours, best_ours / best_peer);
  std::printf("  ours one file at a time %7.3f s   ratio %.2f to the peer, %.2f to %u in flight\n",
              best_serial, best_serial / best_peer, best_serial / best_ours, in_flight);
  std::printf("  first scan: %llu SFTP bytes read, %llu received on the socket, %llu bytes in the tree, %llu messages\n",
              static_cast<unsigned long long>(last.sftp_bytes), static_cast<unsigned long long>(last.socket_bytes),
              static_cast<unsigned long long>(on_disk),
              static_cast<unsigned long long>(row_messages(last.detail)));
  std::printf("  unchanged tree scanned again: %llu SFTP bytes read, %llu bytes received on the socket\n",
              static_cast<unsigned long long>(settle->sftp_bytes),
              static_cast<unsigned long long>(settle->socket_bytes));
  std::printf("  after appending %llu bytes over 10 files: %llu SFTP bytes read (%s), %.3f s\n",
              static_cast<unsigned long long>(appended), static_cast<unsigned long long>(again->sftp_bytes),
              again->sftp_bytes == appended ? "equal" : "DIFFERENT", again->seconds);
  // Sign-in and the walk's listings are what the unchanged scan received;
  // on top of them only the appended lines and their packets' framing.
  const std::uint64_t socket_extra = again->socket_bytes - std::min(again->socket_bytes, settle->socket_bytes);
  const bool socket_within = socket_extra <= appended + appended / 20;
  std::printf("  socket received %llu bytes, %llu more than the unchanged scan (%.3f of the appended; %s)\n",
              static_cast<unsigned long long>(again->socket_bytes), static_cast<unsigned long long>(socket_extra),
              appended ? static_cast<double>(socket_extra) / static_cast<double>(appended) : 0.0,
              socket_within ? "within them and 5% framing" : "MORE");
  std::printf("  rows equal to a local scan of the tree: %s\n",
              same_rows(want, again->detail) ? "yes" : "NO");
  std::printf("  peak memory %.1f MB (target < 300)\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  pool.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return again->sftp_bytes == appended && socket_within && same_rows(want, again->detail) ? 0 : 1;
}
