// Letters between two linked PCs over the LAN channel, beside OpenSSH on
// the same machine in the same run:
//   - round trips (a request and its answer) beside a line echoed through
//     `ssh ... cat` to a loopback sshd: p50 and p99, aim ours <= 2x;
//   - one 64 MiB letter beside `ssh ... 'cat >/dev/null'` taking 64 MiB:
//     throughput, aim ours >= 0.5x.
// Both PCs run in this process, each with its own link table; the host's
// LAN server listens on the loopback.
//
//   peer_letters_bench [rounds]   (default 200; run as root: it starts sshd)

#include "peer/keys.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/supervisor.hpp"

#include "ssh/peers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace corvella;
using namespace corvella::ssh::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLink = "b0b1b2b3b4b5";
constexpr std::size_t kBigLetter = 64u << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::shared_ptr<peer::PeerState> make_pc(boost::asio::thread_pool& pool) {
  return std::make_shared<peer::PeerState>(peer::PeerDeps{
      .io = pool.get_executor(),
      .blocking = pool.get_executor(),
      .peers_file = make_temp_dir("peerbench") / "peers.json",
      .supervisor = peer::make_link_supervisor({}),
      .handle_request = [](std::shared_ptr<peer::PeerState>, std::string,
                           peer::Letter) -> boost::asio::awaitable<boost::json::value> {
        co_return boost::json::object{{"ok", true}};
      },
      .delete_key = [](const std::string&) {}});
}

// OpenSSH's client with `command`, its standard input and output as pipes.
struct SshChild {
  pid_t pid = -1;
  int to = -1, from = -1;
  SshChild(const std::string& line) {
    int in[2], out[2];
    (void)!::pipe2(in, O_CLOEXEC);
    (void)!::pipe2(out, O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    ::posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~SshChild() {
    if (to >= 0) ::close(to);
    ::close(from);
    ::waitpid(pid, nullptr, 0);
  }
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  bool read_line() {
    char c;
    while (::read(from, &c, 1) == 1)
      if (c == '\n') return true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 200;
  const fs::path dir = make_temp_dir("peerletters");
  ::chmod(dir.c_str(), 0755);
  // The LAN host key and the link key go into folders of this run, never
  // the user's own; without a session bus the link key is a file.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/id", dir.string()));
  Sshd server(SshdOptions{});
  server.authorize(dir / "id.pub");
  const std::string ssh_base = fmt::format(
      "ssh -q -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
      "-i {}/id -p {} {}@127.0.0.1",
      dir.string(), server.port(), kTestUser);

  boost::asio::thread_pool pool(4);
  auto host = make_pc(pool), guest = make_pc(pool);
  peer::LinkCfg host_cfg;
  host_cfg.linkId = kLink;
  host_cfg.role = "host";
  host_cfg.state = "linked";
  host_cfg.guestPub = read_text(dir / "id.pub");
  peer::start_link(host_cfg, host);
  peer::LanSettings settings;
  settings.bind_address = "127.0.0.1";
  settings.port = 0;
  auto lan = peer::LanServer::create(pool.get_executor(), settings);
  boost::asio::co_spawn(pool, lan->listen(host), boost::asio::use_future).get();
  const auto info = *host->lanInfo.copy();
  (void)peer::save_link_key(kLink, read_text(dir / "id"));
  peer::LinkCfg guest_cfg;
  guest_cfg.linkId = kLink;
  guest_cfg.role = "guest";
  guest_cfg.state = "linked";
  guest_cfg.lanAddr = "127.0.0.1";
  guest_cfg.lanPort = info.port;
  guest_cfg.lanFp = info.fp;
  peer::start_link(guest_cfg, guest);
  const auto online = [&] {
    return guest->links.with([](auto& t) { return t.at(kLink).route == "lan" && t.at(kLink).status == "online"; });
  };
  for (int i = 0; i < 600 && !online(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!online()) {
    std::fprintf(stderr, "the guest never came online over the LAN\n");
    return 1;
  }

  auto ask = [&](boost::json::value req) {
    return boost::asio::co_spawn(pool, peer::request_on_link(guest, kLink, std::move(req), 600),
                                 boost::asio::use_future)
        .get();
  };
  std::vector<double> ours, theirs;
  int ours_ok = 0, theirs_ok = 0;
  {
    SshChild echo(ssh_base + " cat");
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      ours_ok += ask(boost::json::object{{"op", "ping"}, {"n", i}}).has_value();
      ours.push_back(ms_since(start));
      start = Clock::now();
      echo.write_all(fmt::format("L {{\"k\":\"req\",\"n\":{}}}\n", i));
      theirs_ok += echo.read_line();
      theirs.push_back(ms_since(start));
    }
  }
  std::printf("round trips, %d each, alternating\n", rounds);
  std::printf("  ssh ... cat line echo (OpenSSH)  p50 %7.3f ms  p99 %7.3f ms  %d/%d\n", percentile(theirs, 0.5),
              percentile(theirs, 0.99), theirs_ok, rounds);
  std::printf("  LAN request and answer (ours)    p50 %7.3f ms  p99 %7.3f ms  %d/%d\n", percentile(ours, 0.5),
              percentile(ours, 0.99), ours_ok, rounds);
  std::printf("  ratio ours/OpenSSH p50 %.2f, p99 %.2f (time; aim <= 2)\n",
              percentile(ours, 0.5) / percentile(theirs, 0.5), percentile(ours, 0.99) / percentile(theirs, 0.99));

  const std::string big(kBigLetter, 'x');
  auto start = Clock::now();
  const bool big_ok = ask(boost::json::object{{"op", "big"}, {"data", big}}).has_value();
  const double ours_big = ms_since(start);
  start = Clock::now();
  bool ssh_big_ok = false;
  {
    SshChild sink(ssh_base + " 'cat >/dev/null; echo done'");
    sink.write_all(big);
    ::close(sink.to);
    sink.to = -1;
    ssh_big_ok = sink.read_line();
  }
  const double theirs_big = ms_since(start);
  const double mib = static_cast<double>(kBigLetter) / (1 << 20);
  std::printf("one 64 MiB letter\n");
  std::printf("  ssh ... 'cat >/dev/null' (OpenSSH)  %8.1f ms  %7.1f MiB/s  %s\n", theirs_big,
              mib / (theirs_big / 1000), ssh_big_ok ? "ok" : "FAILED");
  std::printf("  LAN letter and answer (ours)        %8.1f ms  %7.1f MiB/s  %s\n", ours_big,
              mib / (ours_big / 1000), big_ok ? "ok" : "FAILED");
  std::printf("  ratio ours/OpenSSH %.2f (throughput; aim >= 0.5)\n", theirs_big / ours_big);

  lan->stop();
  host->stop_all();
  guest->stop_all();
  pool.join();
  peer::delete_link_key(kLink);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ours_ok == rounds && theirs_ok == rounds && big_ok && ssh_big_ok ? 0 : 1;
}
