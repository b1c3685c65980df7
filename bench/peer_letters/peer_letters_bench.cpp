// Letters between two linked PCs over the LAN channel, beside OpenSSH on
// the same machine in the same run:
//   - round trips (a request and its answer) beside a line echoed through
//     `ssh ... cat` to a loopback sshd: p50 and p99, aim ours <= 2x;
//   - one 64 MiB letter beside `ssh ... 'cat >/dev/null'` taking 64 MiB:
//     throughput, aim ours >= 0.5x;
//   - a letter through the mailbox, from its put to its handling on the
//     other PC, beside two `ssh -S <master> ... true` round trips over an
//     OpenSSH master connection: p50 and p99, aim ours <= 3x.
// Both PCs run in this process, each with its own link table; the host's
// LAN server listens on the loopback. The mailbox is the test account's
// home on a second loopback sshd, whose ~/.ssh and ~/.corvella are set
// aside for the run and put back after.
//
//   peer_letters_bench [rounds]   (default 200; run as root: it starts sshd)

#include "../support/openssh_master.hpp"
#include "peer/keys.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mbox_commands.hpp"
#include "peer/transport/supervisor.hpp"

#include "ssh/dial.hpp"
#include "ssh/known_hosts.hpp"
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
#include <functional>
#include <mutex>
#include <thread>

using namespace corvella;
using namespace corvella::ssh::testing;
using corvella::bench::percentile;
using corvella::bench::run_program;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLink = "b0b1b2b3b4b5";
constexpr const char* kMailLink = "c0c1c2c3c4c5";
constexpr std::size_t kBigLetter = 64u << 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

// A PC whose records are `peers_file` and whose requests from the other PC
// are answered at once, after `on_request` (if any) noted their arrival.
std::shared_ptr<peer::PeerState> make_pc(boost::asio::thread_pool& pool, fs::path peers_file,
                                         peer::SupervisorSettings roads = {}, std::function<void()> on_request = {}) {
  return std::make_shared<peer::PeerState>(peer::PeerDeps{
      .io = pool.get_executor(),
      .blocking = pool.get_executor(),
      .peers_file = std::move(peers_file),
      .supervisor = peer::make_link_supervisor(std::move(roads)),
      .handle_request = [on_request](std::shared_ptr<peer::PeerState>, std::string,
                                     peer::Letter) -> boost::asio::awaitable<boost::json::value> {
        if (on_request) on_request();
        co_return boost::json::object{{"ok", true}};
      },
      .delete_key = [](const std::string&) {}});
}

bool wait_until(const std::function<bool()>& pred) {
  for (int i = 0; i < 600; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pred();
}

void print_times(const char* label, const std::vector<double>& v, int ok, int rounds) {
  std::printf("  %-40s p50 %8.3f ms  p99 %8.3f ms  %d/%d\n", label, percentile(v, 0.5), percentile(v, 0.99), ok,
              rounds);
}

struct MailboxFigures {
  std::vector<double> ours, theirs;
  int ours_ok = 0, theirs_ok = 0;
  bool ready = false;
};

// Both PCs on the mailbox of a loopback sshd's test account: the host's
// verbs over its password login, the guest on its link key's forced
// command. Each round the guest asks and the host answers, two letters
// each timed from the put to its handling, beside two OpenSSH commands
// over a master connection with the key `id` of `dir`.
MailboxFigures mailbox_figures(boost::asio::thread_pool& pool, const fs::path& dir, int rounds) {
  MailboxFigures f;
  AccountHomeLock lock;
  const fs::path home = account_home();
  if (!lock.held() || home.empty()) return f;
  AccountFolderAside ssh_aside(home, ".ssh"), corvella_aside(home, ".corvella");
  Sshd server(SshdOptions{.authorized_keys_file = ".ssh/authorized_keys"});
  // The master's key may run anything; the link's key only the script.
  fs::create_directories(home / ".ssh");
  write_text(home / ".ssh/authorized_keys", read_text(dir / "id.pub"));
  sh(fmt::format("chown -R {} {}/.ssh", kTestUser, home.string()));
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -f {}/link", dir.string()));

  peer::MailboxServers servers;
  servers.reach.dial = ssh::default_dial_options(pool.get_executor());
  servers.reach.dial.known_hosts = dir / "known_hosts";
  servers.reach.dial.auth.key_roots = ssh::KeyPathRoots{dir, dir, dir};
  servers.reach.blocking = pool.get_executor();
  const std::uint16_t port = server.port();
  servers.reach.server_params = [port](std::string_view) -> std::expected<config::ConnectParams, std::string> {
    config::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = kTestUser;
    p.auth = "password";
    p.password = kTestPassword;
    return p;
  };
  servers.owed = std::make_shared<peer::OwedCleanups>(dir / "peers-cleanup.json");
  (void)ssh::save_known_host(servers.reach.dial.known_hosts, "127.0.0.1", port, server.algorithm(),
                             server.fingerprint());
  auto verb = [&](std::string args) {
    return boost::asio::co_spawn(pool, peer::mbox_command(servers, "srv", kMailLink, std::move(args)),
                                 boost::asio::use_future)
        .get();
  };
  const std::string link_pub = read_text(dir / "link.pub");
  const std::string typed_key = link_pub.substr(0, link_pub.find(' ', link_pub.find(' ') + 1));
  if (!verb("init 4000000000") || !verb("authorize guest " + typed_key)) {
    std::fprintf(stderr, "the mailbox could not be made on the loopback sshd\n");
    return f;
  }

  std::mutex mu;
  Clock::time_point request_handled;
  auto host = make_pc(pool, dir / "mail-host.json", {.servers = servers}, [&] {
    std::lock_guard l(mu);
    request_handled = Clock::now();
  });
  auto guest = make_pc(pool, dir / "mail-guest.json");
  peer::start_link({.linkId = kMailLink, .role = "host", .state = "linked", .serverId = "srv", .guestPub = link_pub},
                    host);
  (void)peer::save_link_key(kMailLink, read_text(dir / "link"));
  peer::start_link({.linkId = kMailLink,
                    .role = "guest",
                    .state = "linked",
                    .addr = "127.0.0.1",
                    .port = port,
                    .user = kTestUser,
                    .hostFps = {server.fingerprint()}},
                   guest);
  auto online = [](const std::shared_ptr<peer::PeerState>& pc) {
    return pc->links.with([](auto& t) { return t.at(kMailLink).status == "online"; });
  };
  {
    const bench::OpenSshMaster master(dir / "id", port, dir / "ctl");
    f.ready = master.ready() && wait_until([&] { return online(host) && online(guest); });
    if (!f.ready) std::fprintf(stderr, "the mailbox link or the OpenSSH master never came up\n");
    for (int i = 0; f.ready && i < rounds; ++i) {
      const auto start = Clock::now();
      auto answer = boost::asio::co_spawn(pool,
                                          peer::request_on_link(guest, kMailLink,
                                                                boost::json::object{{"op", "ping"}, {"n", i}}, 600),
                                          boost::asio::use_future)
                        .get();
      const auto end = Clock::now();
      if (answer) {
        std::lock_guard l(mu);
        f.ours.push_back(std::chrono::duration<double, std::milli>(request_handled - start).count());
        f.ours.push_back(std::chrono::duration<double, std::milli>(end - request_handled).count());
        f.ours_ok += 2;
      }
      const auto theirs_start = Clock::now();
      const bool ok = master.round_trip() && master.round_trip();
      f.theirs.push_back(ms_since(theirs_start));
      f.theirs_ok += ok;
    }
  }
  host->stop_all();
  guest->stop_all();
  peer::delete_link_key(kMailLink);
  return f;
}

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
  auto host = make_pc(pool, dir / "host.json"), guest = make_pc(pool, dir / "guest.json");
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

  const int mail_rounds = std::max(10, rounds / 10);
  const MailboxFigures mail = mailbox_figures(pool, dir, mail_rounds);
  const bool mail_ok = mail.ready && mail.ours_ok == 2 * mail_rounds && mail.theirs_ok == mail_rounds;
  if (mail.ready) {
    std::printf("mailbox, %d requests and answers beside as many OpenSSH pairs, alternating (inotifywait: %s)\n",
                mail_rounds, run_program({"sh", "-c", "command -v inotifywait >/dev/null"}) ? "yes" : "no");
    print_times("two ssh -S <master> ... true (OpenSSH)", mail.theirs, mail.theirs_ok, mail_rounds);
    print_times("one letter, put to handled (ours)", mail.ours, mail.ours_ok, 2 * mail_rounds);
    std::printf("  ratio ours/OpenSSH p50 %.2f, p99 %.2f (time; aim <= 3)\n",
                percentile(mail.ours, 0.5) / percentile(mail.theirs, 0.5),
                percentile(mail.ours, 0.99) / percentile(mail.theirs, 0.99));
  }
  pool.join();
  peer::delete_link_key(kLink);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ours_ok == rounds && theirs_ok == rounds && big_ok && ssh_big_ok && mail_ok ? 0 : 1;
}
