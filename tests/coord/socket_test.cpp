// The agent socket with real sockets and real processes: taking over a
// stale socket, leaving a live one alone, framing, the size edge, and the
// caller checks (a process outside the pane it names is treated as
// outside every pane).

#include "coord/agent_socket.hpp"
#include "coord/caller_identity.hpp"
#include "fake_env.hpp"
#include "platform/unix_socket.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace corvella::coord {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;

std::string read_reply(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find('\n') != std::string::npos) break;
  }
  return out;
}

struct AgentSocket : ::testing::Test {
  boost::asio::thread_pool pool{3};
  std::shared_ptr<CoordState> st = std::make_shared<CoordState>(testing::quick_timings());
  std::shared_ptr<testing::FakeEnv> env = std::make_shared<testing::FakeEnv>(pool.get_executor());
  fs::path dir;
  fs::path path;

  AgentSocket() {
    char tmpl[] = "/tmp/coord-socket-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir / "corvella-agent";
    env->live = std::set<std::string>{};
    st->enabled = true;
  }
  ~AgentSocket() override {
    pool.stop();
    pool.join();
    fs::remove_all(dir);
  }

  AgentSocketDeps deps() {
    return AgentSocketDeps{
        .state = st, .env = env, .io = pool.get_executor(), .shells = PaneShells{.program_pid = ::getpid()}};
  }
  void start() { ASSERT_TRUE(start_agent_socket(path, deps())); }

  std::string send_line(std::string_view bytes) {
    auto fd = platform::connect_unix(path);
    EXPECT_TRUE(fd) << (fd ? "" : fd.error());
    if (!fd) return "";
    EXPECT_EQ(::write(fd->get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd->get(), SHUT_WR);
    return read_reply(fd->get());
  }

  // Runs a python client in a child process started the way a pane's shell
  // is (this test process is its parent), with CORVELLA_SESSION set to
  // `pane`; answers the reply line. With `via_shell`, the client runs
  // under `sh`, as a grandchild.
  std::string client_in_pane(const std::string& pane, const std::string& request, bool via_shell) {
    const std::string script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_UNIX)\n"
        "s.connect(sys.argv[1])\n"
        "s.sendall(sys.argv[2].encode()+b'\\n')\n"
        "sys.stdout.write(s.makefile().readline())\n";
    const fs::path out = dir / "reply.txt";
    std::vector<std::string> args;
    if (via_shell)
      args = {"/bin/sh", "-c",        "python3 -c \"$0\" \"$1\" \"$2\" > \"$3\"", script, path.string(),
              request,   out.string()};
    else
      args = {"/bin/sh", "-c",        "exec python3 -c \"$0\" \"$1\" \"$2\" > \"$3\"", script, path.string(),
              request,   out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", "CORVELLA_SESSION=" + pane};
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(AgentSocket, AnswersOneLinePerConnection) {
  start();
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), "{\"enabled\":true,\"ok\":true}\n");
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\r\n"), "{\"enabled\":true,\"ok\":true}\n");
  EXPECT_EQ(send_line("{\"op\":\"ping\"}"), "{\"enabled\":true,\"ok\":true}\n");  // closed before a line feed
  EXPECT_TRUE(send_line("\n").starts_with("{\"error\":\"invalid JSON: "));
  EXPECT_EQ(send_line(""), "");                     // nothing written: no reply
  EXPECT_EQ(send_line("{\"op\":\"\xff\"}\n"), "");  // not UTF-8: no reply
  EXPECT_EQ(send_line("42\n"),
            "{\"error\":\"this pane is not set up to take part in coordination — turn it on for "
            "this project in Settings, or allow this tab from its right-click menu\",\"ok\":false}\n");
}

TEST_F(AgentSocket, TheLineLimitIsTheFullLineWithItsLineFeed) {
  start();
  const std::string head = "{\"op\":\"ping\",\"pad\":\"";
  const std::string tail = "\"}";
  const auto line_of = [&](std::size_t json_bytes) {
    return head + std::string(json_bytes - head.size() - tail.size(), 'x') + tail + "\n";
  };
  EXPECT_EQ(send_line(line_of(kRequestLineLimit - 1)),
            "{\"enabled\":true,\"ok\":true}\n");  // 65536 with its LF
  EXPECT_TRUE(send_line(line_of(kRequestLineLimit + 1)).starts_with("{\"error\":\"invalid JSON: "));  // cut
}

TEST_F(AgentSocket, AStaleSocketFileIsTakenOver) {
  {
    // A socket file nobody listens on any more.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  start();
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), "{\"enabled\":true,\"ok\":true}\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AgentSocket, ALiveSocketIsKeptAndTheSecondCopyReportsIt) {
  start();
  ::testing::internal::CaptureStderr();
  const auto second = start_agent_socket(path, deps());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(second);
  EXPECT_EQ(err,
            "[coord] listener stopped: create pipe: another Corvella already serves " + path.string() + "\n");
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), "{\"enabled\":true,\"ok\":true}\n");  // the first still answers
}

TEST_F(AgentSocket, FromIsKeptOnlyForAProcessOfThatPane) {
  start();
  env->live->insert("pane-a");
  st->update_pane(testing::report("pane-a", "a"), [] { return StoreView{}; });
  st->update_pane(testing::report("pane-b", "b"), [] { return StoreView{}; });
  const std::string whoami = R"({"op":"whoami","from":"pane-a"})";
  // This test process belongs to no pane.
  EXPECT_TRUE(send_line(whoami + "\n").find("\"sessionId\":\"\"") != std::string::npos);
  EXPECT_NE(client_in_pane("pane-a", whoami, false).find("\"sessionId\":\"pane-a\""), std::string::npos);
  EXPECT_NE(client_in_pane("pane-a", whoami, true).find("\"sessionId\":\"pane-a\""), std::string::npos);
  // A process of pane b claiming to be pane a is outside every pane.
  EXPECT_NE(client_in_pane("pane-b", whoami, true).find("\"sessionId\":\"\""), std::string::npos);
}

TEST(CallerUid, OursOrRoot) {
  EXPECT_TRUE(uid_allowed(1000, 1000));
  EXPECT_TRUE(uid_allowed(0, 1000));  // administrator panes run as root
  EXPECT_FALSE(uid_allowed(1001, 1000));
  EXPECT_TRUE(uid_allowed(0, 0));
}

// The caller rules over a made-up process table.
struct FakeProcs : ProcessView {
  struct Proc {
    pid_t ppid;
    std::int32_t tty;
    std::optional<std::string> session;  // readable start environment's CORVELLA_SESSION
    std::vector<std::string> args;
    std::string exe;
  };
  std::map<pid_t, Proc> procs;
  std::optional<Facts> facts(pid_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return Facts{it->second.ppid, it->second.tty};
  }
  std::optional<std::string> start_env(pid_t pid, std::string_view) override {
    auto it = procs.find(pid);
    return it == procs.end() ? std::nullopt : it->second.session;
  }
  std::optional<std::vector<std::string>> arguments(pid_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return it->second.args;
  }
  std::optional<fs::path> program(pid_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return fs::path(it->second.exe);
  }
};

TEST(CallerInPane, Table) {
  FakeProcs p;
  constexpr pid_t app = 100, daemon = 200;
  p.procs = {
      {app, {1, 0, std::nullopt, {}, "/opt/corvella/corvella-desktop"}},
      {daemon, {1, 0, std::nullopt, {}, "/opt/corvella/corvella-daemon"}},
      {10, {app, 34816, "A", {"bash"}, "/bin/bash"}},               // pane A's shell
      {11, {10, 34816, "A", {"node", "claude"}, "/usr/bin/node"}},  // its agent
      {12, {11, 34816, "A", {"corvella"}, "/x/corvella"}},          // the tool the agent runs
      {20,
       {app,
        34817,
        std::nullopt,
        {"sudo", "--", "env", "TERM=x", "CORVELLA_SESSION=B", "bash"},
        "/usr/bin/sudo"}},
      {21, {20, 34817, std::nullopt, {"bash"}, "/bin/bash"}},  // root shell of admin pane B
      {22, {21, 34817, std::nullopt, {"corvella"}, "/x/corvella"}},
      {30, {daemon, 34818, "C", {"zsh"}, "/bin/zsh"}},  // a daemon pane's shell
      {31, {30, 34818, "C", {"corvella"}, "/x/corvella"}},
      {40, {1, 34816, "A", {"corvella"}, "/x/corvella"}},  // left A's tree, kept A's terminal
      {50, {1, 0, "A", {"corvella"}, "/x/corvella"}},      // a setsid daemon: neither
      {60, {11, 34816, "Z", {"sh"}, "/bin/sh"}},           // a sub-shell that set its own name
      {61, {60, 34816, "Z", {"corvella"}, "/x/corvella"}},
      {70, {1, 0, "A", {"fake"}, "/x/fake"}},  // a fake "shell" not started by us
      {71, {70, 0, "A", {"corvella"}, "/x/corvella"}},
  };
  PaneShells shells{.program_pid = app,
                    .daemon_program = fs::path("/opt/corvella/corvella-daemon"),
                    .registered_shell = [](const std::string& id) -> std::optional<pid_t> {
                      if (id == "A") return 10;
                      if (id == "Y") return 71;  // an `adopt` pointed the table elsewhere
                      return std::nullopt;
                    }};
  struct Case {
    pid_t peer;
    const char* pane;
    bool in;
  } cases[] = {
      {12, "A", true},  {12, "B", false}, {22, "B", true},  {22, "A", false},
      {31, "C", true},  {40, "A", true},  {50, "A", false}, {61, "A", true},
      {71, "A", false}, {71, "Y", false}, {12, "", false},  {999, "A", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caller_in_pane(p, shells, c.peer, c.pane), c.in) << c.peer << " " << c.pane;
}

}  // namespace
}  // namespace corvella::coord
