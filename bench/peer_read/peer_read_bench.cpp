// A lead's `corvella read <pc>:<tab>` of its helper on a linked PC, across
// the LAN link, beside a local `corvella read` of a tab of the lead's own
// PC and `ssh -S <master> host true` over an OpenSSH master connection to a
// loopback sshd, alternating in the same run: p50 and p99 of each, aim
// p50 of the linked read <= local read + 2 x the SSH round trip.
//
// This process stands in for both desktop programs: each PC has its own
// coordination state, environment and link table, served by the program's
// own code; the host's LAN server listens on the loopback. It also stands
// in for both windows, which answer a screen request with the tab's lines
// at once (the same lines on both PCs, so both reads carry the same bytes),
// and for the lead's shell, as recorded at its spawn: each run of the tool
// is its child with the lead's CORVELLA_SESSION. Every read's output is
// checked against the screen's lines.
//
//   peer_read_bench [runs]   (default 200; run as root: it starts sshd)

#include "../support/openssh_master.hpp"
#include "commands/events.hpp"
#include "coord/agent_socket.hpp"
#include "coord/desktop_env.hpp"
#include "peer/keys.hpp"
#include "peer/remote/presence.hpp"
#include "peer/remote/requests.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/supervisor.hpp"
#include "platform/process_tree.hpp"
#include "ssh/peers.hpp"
#include "support/build_paths.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace corvella;
using namespace corvella::ssh::testing;
using corvella::bench::percentile;
using Clock = std::chrono::steady_clock;
namespace bj = boost::json;

namespace {

constexpr const char* kLead = "lead-0123456789abcdef";
constexpr const char* kNotes = "notes-0123456789abcdef";
constexpr const char* kHelper = "helper-0123456789abcdef";
constexpr int kScreenLines = 40;

// The window of one PC: a screen request gets the tab's lines at once.
class WindowStandIn final : public commands::EventSink {
 public:
  WindowStandIn(std::shared_ptr<coord::CoordState> coord, std::vector<std::string> lines)
      : coord_(std::move(coord)), lines_(std::move(lines)) {}
  void emit(std::string_view event, commands::PageJson payload_page) override {
    std::string payload = std::move(payload_page).take();
    if (event != "coord-screen") return;
    const bj::value p = bj::parse(payload);
    coord_->screen_reply(std::string(p.at("reqId").as_string()), lines_);
  }
  void emit_to(std::string_view, std::string_view event, commands::PageJson payload) override {
    emit(event, std::move(payload));
  }

 private:
  std::shared_ptr<coord::CoordState> coord_;
  std::vector<std::string> lines_;
};

// One PC: its coordination state and environment, its window and its links.
struct Pc {
  Pc(boost::asio::thread_pool& pool, const fs::path& peers_file, const std::vector<std::string>& screen)
      : window(coord, screen) {
    coord->enabled = true;
    env = coord::make_desktop_env({.events = window,
                                   .panes = {},
                                   .processes = nullptr,
                                   .blocking = pool.get_executor(),
                                   .peers = road});
    state = std::make_shared<peer::PeerState>(peer::PeerDeps{
        .events = &window,
        .coord = coord,
        .io = pool.get_executor(),
        .blocking = pool.get_executor(),
        .peers_file = peers_file,
        .supervisor = peer::make_link_supervisor({}),
        .handle_request =
            [env = env](std::shared_ptr<peer::PeerState> s, std::string link, peer::Letter letter) {
              return peer::handle_peer_request(std::move(s), env, std::move(link), std::move(letter));
            },
        .delete_key = [](const std::string&) {}});
    state->loaded = true;
    road->with([&](auto& r) { r = peer::make_peer_road(state); });
  }
  void add_tab(const std::string& sid, const std::string& name) {
    coord::PaneReport r;
    r.sessionId = sid;
    r.name = name;
    r.cwd = "/work/project";
    r.agentState = "idle";
    r.kind = "local";
    r.tui = true;
    r.agent = true;
    // Coordination is on for these tabs, as the person allowed it.
    r.allowOverride = true;
    coord->update_pane(r, [] { return coord::StoreView{}; });
  }

  std::shared_ptr<coord::CoordState> coord = std::make_shared<coord::CoordState>();
  std::shared_ptr<coord::PeerRoadSlot> road = std::make_shared<coord::PeerRoadSlot>();
  WindowStandIn window;
  std::shared_ptr<coord::CoordEnv> env;
  std::shared_ptr<peer::PeerState> state;
};

// Runs a program with `env`, its output into a pipe: its wall time from
// spawn to exit, and whether it exited 0 having printed exactly `want`.
std::pair<double, bool> timed_read(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::string& want) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {0, false};
  const auto start = Clock::now();
  const pid_t pid = bench::spawn_program(argv, &env, out[1]);
  ::close(out[1]);
  std::string got;
  char chunk[8192];
  for (ssize_t n; pid > 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  const bool ok = bench::exited_well(pid);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return {ms, ok && got == want};
}

void print_times(const char* label, const std::vector<double>& v, int ok, int runs) {
  std::printf("  %-34s p50 %8.3f ms  p99 %8.3f ms  %d/%d\n", label, percentile(v, 0.5), percentile(v, 0.99),
              ok, runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 200;
  const fs::path dir = make_temp_dir("peerread");
  ::chmod(dir.c_str(), 0755);
  // The LAN host key and the link key go into folders of this run, never
  // the user's own; without a session bus the link key is a file.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  sh(fmt::format("ssh-keygen -q -t ed25519 -N '' -C '' -f {}/id", dir.string()));
  Sshd server(SshdOptions{});
  server.authorize(dir / "id.pub");

  // Both tabs show the same screen; a read prints it, one line feed a line.
  std::vector<std::string> screen;
  std::string want;
  for (int i = 0; i < kScreenLines; ++i) {
    screen.push_back(fmt::format("step {:02}: compiled src/module_{:02}.cpp, 0 warnings", i, i));
    want += screen.back() + '\n';
  }

  boost::asio::thread_pool pool(4);
  Pc host(pool, dir / "host.json", screen), guest(pool, dir / "guest.json", screen);
  host.add_tab(kLead, "build");
  host.add_tab(kNotes, "notes");
  guest.add_tab(kHelper, "scout");
  const std::string link = peer::new_link_id();
  peer::LinkCfg on_host;
  on_host.linkId = link;
  on_host.role = "host";
  on_host.state = "linked";
  on_host.name = "Laptop";
  on_host.myName = "Desk";
  on_host.leadSid = kLead;
  on_host.leadName = "build";
  on_host.leadBound = true;
  on_host.guestPub = read_text(dir / "id.pub");
  peer::start_link(on_host, host.state);
  peer::LanSettings settings;
  settings.bind_address = "127.0.0.1";
  settings.port = 0;
  auto lan = peer::LanServer::create(pool.get_executor(), settings);
  boost::asio::co_spawn(pool, lan->listen(host.state), boost::asio::use_future).get();
  const auto info = *host.state->lanInfo.copy();
  (void)peer::save_link_key(link, read_text(dir / "id"));
  peer::LinkCfg on_guest;
  on_guest.linkId = link;
  on_guest.role = "guest";
  on_guest.state = "linked";
  on_guest.name = "Desk";
  on_guest.myName = "Laptop";
  on_guest.helperName = "Scout";
  on_guest.lanAddr = "127.0.0.1";
  on_guest.lanPort = info.port;
  on_guest.lanFp = info.fp;
  peer::start_link(on_guest, guest.state);
  guest.state->links.with([&](auto& t) { t.at(link).helperSid = kHelper; });

  // The helper's tab shows on the host once presence came over the link;
  // the lead names it as the window does.
  std::optional<coord::CoordPane> remote;
  for (int i = 0; i < 600 && !remote; ++i) {
    remote = host.coord->find_pane(peer::remote_pane_id(link, kHelper));
    if (!remote) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!remote) {
    std::fprintf(stderr, "the helper's tab never showed on the host over the LAN\n");
    return 1;
  }

  const fs::path socket = dir / "corvella-agent";
  const auto own = platform::read_proc_stat(::getpid());
  if (!own) {
    std::fprintf(stderr, "cannot read this process's start time\n");
    return 1;
  }
  coord::PaneShells shells;
  shells.recorded = [pid = ::getpid(), ticks = own->start_ticks] {
    return std::vector<coord::PaneShell>{{kLead, pid, ticks}};
  };
  auto listener = coord::start_agent_socket(
      socket, {.state = host.coord, .env = host.env, .io = pool.get_executor(), .shells = std::move(shells)});
  if (!listener) {
    std::fprintf(stderr, "cannot serve %s: %s\n", socket.c_str(), listener.error().c_str());
    return 1;
  }

  const std::string tool = (testing::bin_dir() / "corvella").string();
  const std::vector<std::string> tool_env = {"PATH=/usr/bin:/bin", std::string("CORVELLA_SESSION=") + kLead,
                                             "CORVELLA_SOCKET=" + socket.string()};
  const std::vector<std::string> linked_read = {tool, "read", remote->name};
  const std::vector<std::string> local_read = {tool, "read", "notes"};

  std::vector<double> linked, local, ssh;
  int linked_ok = 0, local_ok = 0, ssh_ok = 0;
  {
    const bench::OpenSshMaster master(dir / "id", server.port(), dir / "ctl");
    if (!master.ready()) {
      std::fprintf(stderr, "the OpenSSH master never came up\n");
      return 1;
    }
    // Warm all three (page cache, first connections), then alternate the
    // runs so that any drift of the machine hits them alike.
    for (int i = 0; i < 10; ++i) {
      (void)timed_read(linked_read, tool_env, want);
      (void)timed_read(local_read, tool_env, want);
      (void)master.round_trip();
    }
    for (int i = 0; i < runs; ++i) {
      auto [a, a_ok] = timed_read(linked_read, tool_env, want);
      auto [b, b_ok] = timed_read(local_read, tool_env, want);
      const auto start = Clock::now();
      ssh_ok += master.round_trip();
      ssh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      linked.push_back(a);
      local.push_back(b);
      linked_ok += a_ok;
      local_ok += b_ok;
    }
  }
  (*listener)->stop();
  lan->stop();
  host.state->stop_all();
  guest.state->stop_all();
  pool.join();
  peer::delete_link_key(link);
  std::error_code ec;
  fs::remove_all(dir, ec);

  std::printf("peer_read: %d runs each, alternating; a screen of %d lines, %zu bytes\n", runs, kScreenLines,
              want.size());
  print_times("ssh -S <master> host true", ssh, ssh_ok, runs);
  print_times("corvella read notes (local)", local, local_ok, runs);
  const std::string label = "corvella read " + remote->name + " (LAN)";
  print_times(label.c_str(), linked, linked_ok, runs);
  const double aim = percentile(local, 0.5) + 2 * percentile(ssh, 0.5);
  std::printf("  linked p50 %.3f ms against local p50 + 2 x SSH p50 = %.3f ms (ratio %.2f; aim <= 1)\n",
              percentile(linked, 0.5), aim, percentile(linked, 0.5) / aim);
  std::printf("  linked - local: p50 %.3f ms, p99 %.3f ms\n",
              percentile(linked, 0.5) - percentile(local, 0.5),
              percentile(linked, 0.99) - percentile(local, 0.99));
  return linked_ok == runs && local_ok == runs && ssh_ok == runs ? 0 : 1;
}
