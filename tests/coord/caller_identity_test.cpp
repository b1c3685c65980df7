// Who may speak for a pane, with real processes: shells on real
// pseudo-terminals, a pane in the linked daemon, a private daemon the
// program never linked to, and a pane's shell that renames itself. Each
// caller is a small client typed into a shell, sending what the pane's
// environment names as "from", as the console tool does.

#include "support/own_process.hpp"
#include "coord/agent_socket.hpp"
#include "daemon_link/daemon_env.hpp"
#include "daemon_link/daemon_link.hpp"
#include "fake_env.hpp"
#include "panes/local_connect.hpp"
#include "support/env_with.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

namespace corvella::coord {
namespace {

namespace fs = std::filesystem;
namespace dl = daemon_link;
using namespace std::chrono_literals;
using dl::testing::eventually;

constexpr std::string_view kClient =
    "import json, os, socket, sys\n"
    "req = json.loads(sys.argv[2])\n"
    "req['from'] = os.environ.get('CORVELLA_SESSION', '')\n"
    "s = socket.socket(socket.AF_UNIX)\n"
    "s.connect(sys.argv[1])\n"
    "s.sendall(json.dumps(req).encode() + b'\\n')\n"
    "reply = s.makefile().readline()\n"
    "with open(sys.argv[3] + '.tmp', 'w') as f: f.write(reply)\n"
    "os.rename(sys.argv[3] + '.tmp', sys.argv[3])\n";

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string caller_of(const std::string& reply) {
  auto v = boost::json::parse(reply);
  return std::string(v.at("sessionId").as_string());
}

class CallerIdentity : public dl::testing::DaemonEnv {
 protected:
  void SetUp() override {
    DaemonEnv::SetUp();
    st->enabled = true;
    env->live = std::set<std::string>{};
    std::ofstream(root_ / "client.py") << kClient;
    start_desktop_agent_socket(st, env, pool.get_executor(), panes.rt.pids);
    agent_socket = root_ / "run" / "corvella-agent";
    ASSERT_TRUE(fs::exists(agent_socket));
  }

  void TearDown() override {
    end_private_daemon();
    for (const auto& id : panes.rt.manager->pane_ids()) panes.rt.manager->disconnect(id);
    DaemonEnv::TearDown();
    // The agent socket's listener never ends on its own.
    pool.stop();
  }

  dl::LinkOptions link_options() {
    dl::LinkOptions o;
    o.use_daemon = []() -> std::expected<bool, std::string> { return true; };
    o.find_exe = [] { return std::optional<fs::path>(dl::testing::kDaemonExe); };
    o.path_prepend = [] { return std::optional<std::string>(); };
    return o;
  }

  // A pane on a pseudo-terminal of this process, or of the linked daemon.
  std::string open_pane(const std::shared_ptr<dl::DaemonLink>& link = nullptr) {
    panes::LocalParams params;
    params.shell = "/bin/sh";
    params.cwd = root_.string();
    panes::LocalConnectDeps deps;
    if (link) {
      deps.settings = []() -> std::expected<panes::PaneSettings, std::string> {
        return panes::PaneSettings{true, true};
      };
      dl::connect_panes(deps, link);
    }
    auto id =
        boost::asio::co_spawn(panes.io, panes::local_connect(panes.rt, deps, params), boost::asio::use_future)
            .get();
    EXPECT_TRUE(id) << (id ? "" : id.error());
    if (!id) return "";
    if (auto pid = panes.rt.pids->pane_pid(*id)) remember_shell(static_cast<pid_t>(*pid));
    return *id;
  }

  // Registers the pane as taking part, with a screen only it shows.
  void take_part(const std::string& id, const std::string& name) {
    env->live->insert(id);
    st->update_pane(testing::report(id, name), [] { return StoreView{}; });
    env->append_output(id, "screen-of-" + name + "\n");
  }

  // Panes "pane a" and "pane b" on pseudo-terminals of this process.
  std::pair<std::string, std::string> two_panes() {
    const auto a = open_pane();
    const auto b = open_pane();
    if (!a.empty()) take_part(a, "pane a");
    if (!b.empty()) take_part(b, "pane b");
    return {a, b};
  }

  // The shell command that sends `request` and leaves the reply in `out`.
  std::string client_line(const std::string& request, const fs::path& out) {
    return "python3 " + (root_ / "client.py").string() + " " + agent_socket.string() + " '" + request + "' " +
           out.string();
  }

  std::string wait_reply(const fs::path& out) {
    EXPECT_TRUE(eventually([&] { return fs::exists(out); }, 60s)) << out;
    return read_file(out);
  }

  // Runs the client in a pane's shell; answers the reply line.
  std::string ask_in_pane(const std::string& id, const std::string& request) {
    const fs::path out = root_ / ("reply-" + std::to_string(++replies));
    EXPECT_TRUE(panes.rt.manager->send_input(id, client_line(request, out) + "\r"));
    return wait_reply(out);
  }

  // A daemon started by hand in a runtime folder of its own: the same
  // program as the linked daemon, but not the one this program talks to.
  // Its new shell runs the client with CORVELLA_SESSION set to `claimed`.
  std::string ask_from_private_daemon(const std::string& claimed, const std::string& request) {
    const fs::path run = root_ / "private-run";
    if (!private_daemon) {
      fs::create_directories(run);
      ::chmod(run.c_str(), 0700);
      corvella::testing::EnvWith envp("XDG_RUNTIME_DIR", run.string());
      std::string exe = dl::testing::kDaemonExe.string();
      char* argv[] = {exe.data(), nullptr};
      pid_t starter = 0;
      EXPECT_EQ(::posix_spawn(&starter, exe.c_str(), nullptr, nullptr, argv, envp.get()), 0);
      int status = 0;
      ::waitpid(starter, &status, 0);
      EXPECT_TRUE(eventually(
          [&] {
            return (private_daemon = dl::testing::RawClient::connect(run / "corvella-daemon")).has_value();
          },
          60s));
      if (!private_daemon) return "";
      auto pid = private_daemon->hello();
      EXPECT_TRUE(pid);
      private_pid = pid.value_or(0);
      private_own = corvella::testing::OwnProcess::know(private_pid);
    }
    const fs::path out = root_ / ("reply-" + std::to_string(++replies));
    dl::op::Open open;
    open.req = "private-" + std::to_string(replies);
    open.shell = "/bin/sh";
    open.cwd = root_.string();
    open.env = {{"CORVELLA_SESSION", claimed}};  // the shell's own environment names the pane
    open.startup = client_line(request, out) + "; exit";
    EXPECT_TRUE(private_daemon->send_op("", open));
    for (;;) {
      auto ev = private_daemon->next_event(60s);
      EXPECT_TRUE(ev);
      if (!ev) return "";
      if (auto* opened = std::get_if<dl::event::Opened>(&ev->second)) {
        if (opened->pid) remember_shell(static_cast<pid_t>(*opened->pid));
        break;
      }
    }
    return wait_reply(out);
  }

  void end_private_daemon() {
    if (!private_daemon) return;
    private_daemon->send_op("", dl::op::Shutdown{});
    if (!eventually([&] { return dl::testing::process_gone(private_pid); }, 10s))
      private_own.signal(SIGKILL);
    private_daemon.reset();
  }

  boost::asio::thread_pool pool{3};
  std::shared_ptr<CoordState> st = std::make_shared<CoordState>(testing::quick_timings());
  std::shared_ptr<testing::FakeEnv> env = std::make_shared<testing::FakeEnv>(pool.get_executor());
  dl::testing::LinkPanes panes;
  fs::path agent_socket;
  std::optional<dl::testing::RawClient> private_daemon;
  pid_t private_pid = 0;
  // The private daemon as it answered, for a kill that must not reach a
  // later holder of its pid.
  corvella::testing::OwnProcess private_own;
  int replies = 0;
};

constexpr const char* kWhoami = R"({"op":"whoami"})";
constexpr const char* kReadB = R"({"op":"read","target":"pane b","raw":true})";

TEST_F(CallerIdentity, APaneOfAPrivateDaemonSpeaksForNoPane) {
  const auto [a, b] = two_panes();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  // A real pane's own processes are that pane, and may read the other.
  EXPECT_EQ(caller_of(ask_in_pane(a, kWhoami)), a);
  EXPECT_NE(ask_in_pane(a, kReadB).find("screen-of-pane b"), std::string::npos);

  // A shell of the same daemon program, started outside the program,
  // that names pane a: outside every pane, and B's screen stays hidden.
  EXPECT_EQ(caller_of(ask_from_private_daemon(a, kWhoami)), "");
  const std::string read = ask_from_private_daemon(a, kReadB);
  EXPECT_EQ(read.find("screen-of-pane b"), std::string::npos) << read;
  EXPECT_NE(read.find("\"ok\":false"), std::string::npos) << read;
  // A made-up id is not echoed back either.
  EXPECT_EQ(caller_of(ask_from_private_daemon("made-up-pane-id", kWhoami)), "");
}

TEST_F(CallerIdentity, APaneOfTheLinkedDaemonIsItself) {
  auto link = dl::make_daemon_link(panes.rt, link_options());
  const auto c = open_pane(link);
  ASSERT_FALSE(c.empty());
  ASSERT_TRUE(dl::is_daemon_session(c));
  take_part(c, "pane c");
  EXPECT_EQ(caller_of(ask_in_pane(c, kWhoami)), c);
}

TEST_F(CallerIdentity, AShellThatRenamesItselfStaysInItsPane) {
  const auto [a, b] = two_panes();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_TRUE(panes.rt.manager->send_input(a, "exec env CORVELLA_SESSION=" + b + " /bin/sh\r"));
  // The new shell's own environment names b; it is still a's shell.
  const std::string who = ask_in_pane(a, kWhoami);
  EXPECT_EQ(caller_of(who), a) << who;
  ASSERT_TRUE(panes.rt.manager->send_input(a, "echo \"<$CORVELLA_SESSION>\"\r"));
  EXPECT_TRUE(panes.wait_output(a, "<" + b + ">"));
}

}  // namespace
}  // namespace corvella::coord
