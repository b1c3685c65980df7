// The conversation listing of a server over a pane's open connection,
// beside OpenSSH doing the same work through a ControlMaster connection
// to the same sshd with the same cipher: `find -printf '%T@ %p\n' | sort
// -rn | head -60` and `head -c 49152` of those files. Best of three,
// alternating, in the same run, with the bytes each moved. Then a reply
// poll on a growing 200 MB remote conversation: while the prompt is not
// there yet, each poll moves only what was appended (and the key's length
// before it, so a key cut by the old end is still seen).
//
//   remote_conversations_bench   (run as root: it starts sshd)

#include "agents/remote/remote_listing.hpp"
#include "agents/remote/remote_reply.hpp"
#include "agents/reply_cache.hpp"
#include "conversations/store_home.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/server_sftp.hpp"
#include "support/key_sshd.hpp"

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
constexpr int kRounds = 3;
constexpr std::uint64_t kHead = 49152;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename T>
T await(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future).get();
}

struct Listed {
  std::size_t entries = 0;
  std::uint64_t sftp_bytes = 0;
  double seconds = 0;
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path dir = make_temp_dir("remoteconv");
  const fs::path home = dir / "home";
  bench::build_home(home);
  // Page cache warm for both sides.
  sh(fmt::format("find {} -name '*.jsonl' -exec head -c {} {{}} + > /dev/null", home.string(), kHead));

  boost::asio::thread_pool pool(4);
  bench::KeySshd sshd(dir,
                      SshdOptions{.sftp_subsystem = "/usr/lib/openssh/sftp-server -d " + home.string(),
                                  .extra = {"SetEnv HOME=" + home.string()}},
                      kCipher, pool.get_executor());
  const Sshd& server = sshd.server;
  auto pane = await(pool, ssh::open_ssh_connection(sshd.params, sshd.dial));
  if (!pane) {
    std::fprintf(stderr, "connect: %s\n", pane.error().c_str());
    return 1;
  }
  ssh::register_live_connection("bench", *pane);

  // The command's live road: an SFTP session on the pane's connection, the
  // listing, the session closed.
  const ssh::ServerReach reach;
  const auto ours = [&]() -> std::optional<Listed> {
    Listed out;
    ssh::ServerSftpJob job = [&out](const ssh::RemoteScan& scan) -> boost::asio::awaitable<ssh::ServerSftpAnswer> {
      out.entries = (co_await agents::remote::list_remote_conversations(scan)).size();
      out.sftp_bytes = scan.sftp->bytes_read();
      co_return boost::json::value(nullptr);
    };
    const ssh::ServerSftpLimits limits{.live = std::chrono::milliseconds(120000), .live_only = true};
    const auto start = Clock::now();
    auto done = await(pool, ssh::with_server_sftp(reach, "bench", std::move(job), limits));
    out.seconds = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "listing: %s\n", done.error().c_str());
      return std::nullopt;
    }
    return out;
  };
  const std::string control = (dir / "control").string();
  const std::string ssh_base =
      fmt::format("ssh -q -F /dev/null -o Ciphers={} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                  "-o BatchMode=yes -i {}/id -p {} -S {}",
                  kCipher, dir.string(), server.port(), control);
  if (!sh(fmt::format("{} -M -f -N {}@127.0.0.1", ssh_base, kTestUser))) {
    std::fprintf(stderr, "ssh ControlMaster failed\n");
    return 1;
  }
  const std::string h = home.string();
  const std::string remote_script = fmt::format(
      "find {0}/.claude/projects {0}/.codex/sessions {0}/.gemini/tmp -name \"*.jsonl\" -printf \"%T@ %p\\n\" | "
      "sort -rn | head -60 | cut -d\" \" -f2- | while IFS= read -r f; do head -c {1} \"$f\"; done",
      h, kHead);
  const fs::path counted = dir / "peer-bytes";
  const auto peer = [&]() -> std::optional<std::pair<double, std::uint64_t>> {
    const auto start = Clock::now();
    if (!sh(fmt::format("{} {}@127.0.0.1 '{}' | wc -c > {}", ssh_base, kTestUser, remote_script, counted.string())))
      return std::nullopt;
    const double s = seconds_since(start);
    return std::pair{s, std::stoull(read_text(counted))};
  };

  double best_ours = 1e9, best_peer = 1e9;
  Listed last;
  std::uint64_t peer_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (round % 2 == 0)) {
        auto l = ours();
        if (!l) return 1;
        best_ours = std::min(best_ours, l->seconds);
        last = *l;
      } else {
        auto p = peer();
        if (!p) {
          std::fprintf(stderr, "ssh find|head failed\n");
          return 1;
        }
        best_peer = std::min(best_peer, p->first);
        peer_bytes = p->second;
      }
    }
  }
  (void)sh(fmt::format("{} -O exit {}@127.0.0.1 2>/dev/null", ssh_base, kTestUser));

  std::printf("5,000 conversation files, cipher %s, over an open connection, best of %d\n", kCipher, kRounds);
  std::printf("  ssh ControlMaster find|sort|head + head -c  %7.3f s  %9llu bytes\n", best_peer,
              static_cast<unsigned long long>(peer_bytes));
  std::printf("  ours (SFTP session, listing, close)          %7.3f s  %9llu bytes  %zu entries\n", best_ours,
              static_cast<unsigned long long>(last.sftp_bytes), last.entries);
  std::printf("  ratio ours/peer  time %.2f (target <= 2)   bytes %.3f\n", best_ours / best_peer,
              static_cast<double>(last.sftp_bytes) / static_cast<double>(peer_bytes));
  // The heads are the same 60 x 48 KiB; ours also reads each Gemini
  // project's ".project_root" (at most 4 KiB each).
  const bool bytes_ok = last.entries == 60 && last.sftp_bytes >= 60 * kHead &&
                        last.sftp_bytes <= 60 * (kHead + agents::remote::kProjectRootBytes) && peer_bytes == 60 * kHead;

  // The reply poll: a 200 MB conversation grows while its prompt is not there yet.
  const fs::path file = home / ".claude/projects/-w/poll-000001.jsonl";
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    const std::string pad = "{\"type\":\"progress\",\"data\":\"" + std::string(4000, 'p') + "\"}\n";
    for (std::uint64_t n = 0; n < 200'000'000; n += pad.size()) out << pad;
  }
  sh(fmt::format("chown -R {} {}", kTestUser, home.string()));
  const std::string key = "[bench-key]";
  auto session = await(pool, ssh::sftp_open_session(**pane));
  if (!session) return 1;
  const ssh::RemoteScan scan{*session, std::nullopt, *pane};
  std::printf("\nreply poll on a growing %.0f MB remote conversation, prompt not yet written\n",
              static_cast<double>(fs::file_size(file)) / 1e6);
  std::printf("  poll  appended  SFTP bytes moved  ms\n");
  bool polls_ok = true;
  std::uint64_t appended = 0;
  for (int poll = 0; poll <= 6; ++poll) {
    if (poll > 0) {
      const std::string line = "{\"type\":\"progress\",\"data\":\"step " + std::to_string(poll) + " " +
                               std::string(16'000, 'a') + "\"}\n";
      std::ofstream(file, std::ios::binary | std::ios::app) << line;
      appended = line.size();
    }
    const auto before = (*session)->bytes_read();
    const auto start = Clock::now();
    auto reply = await(pool, agents::remote::read_remote_reply(scan, "bench", file.string(), key));
    const double ms = seconds_since(start) * 1000;
    const auto moved = (*session)->bytes_read() - before;
    const bool ok = reply && !*reply && (poll == 0 || moved == appended + key.size());
    polls_ok = polls_ok && ok;
    std::printf("  %4d  %8llu  %16llu  %6.1f%s\n", poll, static_cast<unsigned long long>(poll ? appended : 0),
                static_cast<unsigned long long>(moved), ms, poll == 0 ? "  (first: the tail windows)" : ok ? "" : "  WRONG");
  }
  std::printf("\nbytes checked: listing %s, polls %s\n", bytes_ok ? "ok" : "WRONG", polls_ok ? "ok" : "WRONG");
  // The connection's owner keeps the pool busy until every holder is gone.
  pool.stop();
  pool.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return bytes_ok && polls_ok ? 0 : 1;
}
