// The agent socket with real sockets and real processes: taking over a
// stale socket, leaving a live one alone, framing, the size edge, running
// out of descriptors, and the caller rules over a made-up process table
// (the same rules with real panes and daemons are in
// caller_identity_test.cpp).

#include "common/sorted_json.hpp"
#include "coord/agent_socket.hpp"
#include "coord/caller_identity.hpp"
#include "fake_env.hpp"
#include "platform/process_tree.hpp"
#include "platform/unix_socket.hpp"
#include "support/build_paths.hpp"
#include "support/patience.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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

  AgentSocketDeps deps() { return AgentSocketDeps{.state = st, .env = env, .io = pool.get_executor()}; }
  void start() { ASSERT_TRUE(start_agent_socket(path, deps())); }

  std::string send_line(std::string_view bytes) {
    auto fd = platform::connect_unix(path);
    EXPECT_TRUE(fd) << (fd ? "" : fd.error());
    if (!fd) return "";
    EXPECT_EQ(::write(fd->get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd->get(), SHUT_WR);
    return read_reply(fd->get());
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
  std::string unended = line_of(kRequestLineLimit);
  unended.pop_back();
  EXPECT_EQ(send_line(unended), "{\"enabled\":true,\"ok\":true}\n");  // 65536 and no LF
}

TEST_F(AgentSocket, ALineOverTheLimitIsReadToItsEndAndAnsweredWithTheBound) {
  // Lines around the bound and far past it, ended by a LF or by the
  // client's end of writing: the client gets to write all of it (no broken
  // pipe) and reads an answer naming the line's size and the bound.
  start();
  const std::string head = "{\"op\":\"ping\",\"pad\":\"";
  for (std::size_t size : {kRequestLineLimit + 1, kRequestLineLimit + 2, 2 * kRequestLineLimit + 7,
                           std::size_t(300 * 1024), std::size_t(1 << 20)})
    for (bool lf : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (lf ? " with LF" : " without"));
      std::string line = head + std::string(size - head.size() - 2 - (lf ? 1 : 0), 'x') + "\"}";
      if (lf) line += '\n';
      ASSERT_EQ(line.size(), size);
      // What follows the LF is no part of the line.
      if (lf) line += "trailing bytes";
      EXPECT_EQ(send_line(line),
                fmt::format("{{\"error\":\"request too large: {} bytes, at most {}\",\"ok\":false}}\n", size,
                            kRequestLineLimit));
    }
}

TEST_F(AgentSocket, AStoppedListenerRefusesLaterCallersAndEndsWithoutAWord) {
  ::testing::internal::CaptureStderr();
  auto listener = start_agent_socket(path, deps());
  ASSERT_TRUE(listener);
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), "{\"enabled\":true,\"ok\":true}\n");
  (*listener)->stop();
  (*listener)->stop();  // a second stop changes nothing
  EXPECT_TRUE(corvella::testing::eventually([&] { return !platform::connect_unix(path); }));
  // The listening task has let go of the listener: it has ended.
  EXPECT_TRUE(corvella::testing::eventually([&] { return listener->use_count() == 1; }));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("listener stopped"), std::string::npos) << said;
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

// Lowers this process's soft limit on open descriptors for one test.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Descriptors in use below `bound`, counted without opening one (at the
// limit, opening fails).
std::size_t descriptors_below(int bound) {
  std::size_t n = 0;
  for (int fd = 0; fd < bound; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
  return n;
}

// The descriptor limit that leaves exactly `room` numbers free below it
// (a new descriptor takes the lowest free number, which must be under the
// limit).
int limit_leaving(int room) {
  int fd = 0;
  for (int free = 0;; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && ++free == room) return fd + 1;
}

// Standard error goes to a file that the test reads while it runs, through
// a descriptor opened beforehand.
class StderrToFile {
 public:
  explicit StderrToFile(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    reader_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(reader_);
  }
  std::string text() const {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::pread(reader_, buf, sizeof buf, static_cast<off_t>(out.size()));
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int saved_ = -1;
  int reader_ = -1;
};

// Runs the Python `script` of socket clients with the socket's path as its
// argument, its standard input from `in` (and output to `out`, if given),
// under a normal descriptor limit of its own. Answers its pid, or -1.
pid_t spawn_clients(const std::string& script, const fs::path& socket, int in, int out = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, 1);
  std::string sh = "/bin/sh", c = "-c", cmd = "ulimit -n 1024; exec python3 -c \"$0\" \"$1\"";
  std::string arg0 = script, arg1 = socket.string();
  char* argv[] = {sh.data(), c.data(), cmd.data(), arg0.data(), arg1.data(), nullptr};
  pid_t child = -1;
  if (::posix_spawn(&child, "/bin/sh", &fa, nullptr, argv, environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&fa);
  return child;
}

TEST_F(AgentSocket, RunningOutOfDescriptorsOnlyPausesTheListener) {
  start();
  const std::string pong = "{\"enabled\":true,\"ok\":true}\n";
  ASSERT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);

  // Idle clients in a child process (with its own, normal limit): more
  // connections than this process has descriptors left, held open until
  // the child's standard input closes. The rest wait in the backlog.
  constexpr int kClients = 20;
  const std::string script =
      "import socket, sys\n"
      "held = []\n"
      "for _ in range(" +
      std::to_string(kClients) +
      "):\n"
      "    c = socket.socket(socket.AF_UNIX)\n"
      "    c.connect(sys.argv[1])\n"
      "    held.append(c)\n"
      "sys.stdin.read()\n";
  int to_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  StderrToFile err(dir / "stderr.txt");
  // Room for a few accepted clients only.
  const int limit = limit_leaving(6);
  pid_t child = 0;
  {
    DescriptorLimit lowered(static_cast<rlim_t>(limit));
    child = spawn_clients(script, path, to_child[0]);
    ASSERT_GT(child, 0);
    ::close(to_child[0]);

    // The listener took what it could and ran into the limit.
    EXPECT_TRUE(corvella::testing::eventually([&] {
      return err.text().find("[coord] accept failed: ") != std::string::npos ||
             err.text().find("listener stopped") != std::string::npos;
    })) << err.text();
    ::close(to_child[1]);  // the clients let go
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(
        corvella::testing::eventually([&] { return descriptors_below(limit) + 3 <= static_cast<std::size_t>(limit); }));
    // Still under the lowered limit: the freed descriptors are enough.
    EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);
  }
  const std::string log = err.text();
  EXPECT_EQ(log.find("listener stopped"), std::string::npos) << log;
  const auto first = log.find("[coord] accept failed: ");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("[coord] accept failed: ", first + 1), std::string::npos) << "reported once: " << log;
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);
}

// One process that opens connections and says nothing holds only its
// share of them: the rest are closed unread, and the descriptors left over
// keep serving everyone else, however low the limit.
TEST_F(AgentSocket, OneCallerHoldsOnlyItsShareOfConnections) {
  auto d = deps();
  d.line_wait = std::chrono::minutes(10);  // held connections stay held for the whole test
  ASSERT_TRUE(start_agent_socket(path, std::move(d)));
  const std::string pong = "{\"enabled\":true,\"ok\":true}\n";
  ASSERT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);

  // The helper connects kClients times, then reports how many of its
  // connections the program closed, once that many are closed or a minute
  // has passed, and holds the rest until its standard input closes.
  constexpr int kClients = 40;
  constexpr int kRefused = kClients - static_cast<int>(kConnectionsPerCaller);
  const std::string script =
      "import socket, sys, time, select\n"
      "held = []\n"
      "for _ in range(" + std::to_string(kClients) + "):\n"
      "    c = socket.socket(socket.AF_UNIX)\n"
      "    c.connect(sys.argv[1])\n"
      "    held.append(c)\n"
      "closed = set()\n"
      "end = time.time() + 60\n"
      "while len(closed) < " + std::to_string(kRefused) + " and time.time() < end:\n"
      "    ready, _, _ = select.select([c for c in held if c not in closed], [], [], 0.2)\n"
      "    for c in ready:\n"
      "        if c.recv(1) == b'':\n"
      "            closed.add(c)\n"
      "print(len(closed), flush=True)\n"
      "sys.stdin.read()\n";
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  // Room for one caller's share and a few descriptors more.
  const int limit = limit_leaving(2 * static_cast<int>(kConnectionsPerCaller) + 8);
  pid_t child = 0;
  {
    DescriptorLimit lowered(static_cast<rlim_t>(limit));
    child = spawn_clients(script, path, to_child[0], from_child[1]);
    ASSERT_GT(child, 0);
    ::close(to_child[0]);
    ::close(from_child[1]);

    const std::string report = read_reply(from_child[0]);
    EXPECT_EQ(report, std::to_string(kRefused) + "\n");
    // While the helper holds its share, this process (another caller) is
    // served under the same low limit.
    EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);
    ::close(to_child[1]);
    ::close(from_child[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);
}

// A helper process that holds `count` idle connections to the socket: it
// says "ready" once they are all made, then "closed <i>" for each one the
// program closes, and lets go of them when its standard input closes. It
// is waited for when the test ends, however the test ends.
class IdleHolder {
 public:
  IdleHolder(const fs::path& socket, int count) {
    const std::string script =
        "import socket, sys, select\n"
        "held = []\n"
        "for _ in range(" +
        std::to_string(count) +
        "):\n"
        "    c = socket.socket(socket.AF_UNIX)\n"
        "    c.connect(sys.argv[1])\n"
        "    held.append(c)\n"
        "print('ready', flush=True)\n"
        "open_ = dict(enumerate(held))\n"
        "while True:\n"
        "    ready, _, _ = select.select(list(open_.values()) + [sys.stdin], [], [])\n"
        "    if sys.stdin in ready:\n"
        "        break\n"
        "    for i, c in list(open_.items()):\n"
        "        if c in ready and c.recv(1) == b'':\n"
        "            del open_[i]\n"
        "            print('closed', i, flush=True)\n";
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = spawn_clients(script, socket, to_child[0], from_child[1]);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }
  IdleHolder(const IdleHolder&) = delete;
  IdleHolder& operator=(const IdleHolder&) = delete;
  ~IdleHolder() {
    let_go();
    if (from_ >= 0) ::close(from_);
  }
  bool started() const { return pid_ > 0; }

  // Its next line, or "" when none comes within a minute.
  std::string next_line() {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + corvella::testing::kPatience;
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char c = 0;
      if (::read(from_, &c, 1) != 1) return line;
      line.push_back(c);
    }
    return line;
  }

  // Closes its input and waits for it to end; what it says after that is
  // still there to read.
  void let_go() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Processes each within their share can fill every place with idle
// connections; a newcomer is still served, and the room is made by the
// process holding most, from its oldest idle connection.
TEST_F(AgentSocket, AFullSocketServesTheNewcomerAndClosesTheOldestIdleOfTheBiggestHolder) {
  auto d = deps();
  d.line_wait = std::chrono::minutes(10);  // held connections stay held for the whole test
  d.connections_per_caller = 4;
  d.connections_at_once = 5;
  ASSERT_TRUE(start_agent_socket(path, std::move(d)));
  const std::string pong = "{\"enabled\":true,\"ok\":true}\n";

  IdleHolder few(path, 2);
  ASSERT_TRUE(few.started());
  ASSERT_EQ(few.next_line(), "ready\n");
  IdleHolder most(path, 3);
  ASSERT_TRUE(most.started());
  ASSERT_EQ(most.next_line(), "ready\n");

  EXPECT_EQ(send_line("{\"op\":\"ping\"}\n"), pong);
  EXPECT_EQ(most.next_line(), "closed 0\n");
  // Nobody else was closed for it.
  most.let_go();
  EXPECT_EQ(most.next_line(), "");
  few.let_go();
  EXPECT_EQ(few.next_line(), "");
}

// Who gives up a place for a newcomer, over made-up holders.
TEST(ConnectionPlaces, TheOldestIdleOfTheBiggestHolderMakesRoom) {
  struct Held {
    pid_t pid;
    bool serving;  // its line has been read
  };
  struct Case {
    const char* what;
    std::size_t per_caller, at_once;
    std::vector<Held> held;  // oldest first
    pid_t newcomer;
    bool served;
    int closed;  // the index in `held`, -1 for none
  };
  constexpr pid_t a = 10, b = 20, c = 30;
  const Case cases[] = {
      {"room left", 8, 4, {{a, false}, {b, false}}, c, true, -1},
      {"the biggest holder's oldest", 8, 4, {{a, false}, {b, false}, {b, false}, {b, false}}, c, true, 1},
      {"its oldest idle, past one being served",
       8,
       4,
       {{a, false}, {b, true}, {b, false}, {b, false}},
       c,
       true,
       2},
      {"equal holders: the oldest idle", 8, 4, {{b, false}, {a, false}, {a, false}, {b, false}}, c, true, 0},
      {"the biggest holder all served: the next",
       8,
       4,
       {{a, false}, {b, true}, {b, true}, {b, true}},
       c,
       true,
       0},
      {"every place being served", 8, 3, {{a, true}, {b, true}, {b, true}}, c, false, -1},
      {"the newcomer holds most", 8, 3, {{b, false}, {a, false}, {a, false}}, a, true, 1},
      {"the newcomer's own share is full", 2, 4, {{a, false}, {a, false}, {b, false}}, a, false, -1},
      {"its share full and every place taken", 2, 3, {{a, false}, {a, false}, {b, false}}, a, false, -1},
  };
  for (const auto& t : cases) {
    auto places = std::make_shared<ConnectionPlaces>(t.per_caller, t.at_once);
    std::vector<int> closed;
    std::vector<ConnectionPlaces::Place> kept;
    for (std::size_t i = 0; i < t.held.size(); ++i) {
      auto place = places->take(t.held[i].pid, [&closed, i] { closed.push_back(static_cast<int>(i)); });
      ASSERT_TRUE(place) << t.what;
      if (t.held[i].serving) {
        EXPECT_TRUE(place->start_serving()) << t.what;
      }
      kept.push_back(std::move(*place));
    }
    auto newcomer = places->take(t.newcomer, [] {});
    EXPECT_EQ(newcomer.has_value(), t.served) << t.what;
    EXPECT_EQ(closed, t.closed < 0 ? std::vector<int>{} : std::vector<int>{t.closed}) << t.what;
    if (t.closed >= 0) {
      // Closed before its line was in: it is not served after all.
      EXPECT_FALSE(kept[static_cast<std::size_t>(t.closed)].start_serving()) << t.what;
    }
    // Every place comes back once, whoever made room: a fresh caller then
    // finds them all free.
    newcomer.reset();
    kept.clear();
    std::vector<ConnectionPlaces::Place> fresh;
    for (std::size_t i = 0; i < t.at_once; ++i) {
      auto place = places->take(static_cast<pid_t>(100 + i), [] {});
      ASSERT_TRUE(place) << t.what;
      EXPECT_TRUE(place->start_serving()) << t.what;
      fresh.push_back(std::move(*place));
    }
    EXPECT_FALSE(places->take(c, [] {})) << t.what;
  }
}

// This test process stands for pane A's shell, as the program records a
// shell it starts: what it connects with, and what it runs, is pane A.
struct AgentSocketInPane : AgentSocket {
  AgentSocketDeps deps_in_pane() {
    auto d = deps();
    const auto own = platform::read_proc_stat(::getpid());
    EXPECT_TRUE(own);
    d.shells.recorded = [start = own ? own->start_ticks : 0] {
      return std::vector<PaneShell>{{"A", ::getpid(), start}};
    };
    env->live->insert("A");
    st->update_pane(testing::report("A", "pane a"), [] { return StoreView{}; });
    return d;
  }
};

TEST_F(AgentSocketInPane, AReservedCallerIdIsRefusedNotServedAsThePane) {
  ASSERT_TRUE(start_agent_socket(path, deps_in_pane()));
  struct Case {
    const char* from;
    const char* answer;  // the caller's pane, or the refusal
  } cases[] = {
      {"gateway:http", "that caller id is reserved"},
      {"A", "A"},
      {"", "A"},
      {"some-other-pane", "A"},
      {"gateway:http ", "A"},  // only the gateway's exact id is reserved
      {"GATEWAY:HTTP", "A"},
  };
  for (const auto& c : cases) {
    const std::string line = json::to_sorted_string(bj::object{{"op", "whoami"}, {"from", c.from}}) + "\n";
    const auto reply = bj::parse(send_line(line));
    const auto& o = reply.as_object();
    const bj::value* answer = o.contains("error") ? o.if_contains("error") : o.if_contains("sessionId");
    ASSERT_TRUE(answer) << c.from;
    EXPECT_EQ(answer->as_string(), c.answer) << "from " << c.from;
  }
}

// The asking pane closing ends its tool and so its connection: the card it
// raised is withdrawn, and an Allow that lands later types nothing.
TEST_F(AgentSocketInPane, ACardWhoseCallerHungUpIsWithdrawnAndNothingIsTyped) {
  CoordTimings timings = testing::quick_timings();
  timings.approval_wait = std::chrono::minutes(5);  // the card stays until the caller leaves
  st = std::make_shared<CoordState>(timings);
  st->enabled = true;
  const testing::DropCards drop{*st};
  ASSERT_TRUE(start_agent_socket(path, deps_in_pane()));
  env->live->insert("B");
  st->update_pane(testing::report("B", "pane b"), [] { return StoreView{}; });

  auto fd = platform::connect_unix(path);
  ASSERT_TRUE(fd) << fd.error();
  const std::string line = json::to_sorted_string(bj::object{
                               {"op", "prompt"}, {"from", "A"}, {"target", "pane b"}, {"text", "1"}}) +
                           "\n";
  ASSERT_EQ(::write(fd->get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_TRUE(corvella::testing::eventually([&] { return !env->events_named("coord-approve").empty(); }));
  const std::string id(env->events_named("coord-approve").at(0).payload.at("reqId").as_string());
  fd->reset();

  ASSERT_TRUE(corvella::testing::eventually([&] {
    for (const auto& e : env->events_named("coord-approve-withdrawn"))
      if (e.payload.at("reqId").as_string() == id) return true;
    return false;
  })) << "the card is withdrawn when its caller hangs up";
  EXPECT_FALSE(st->approved(id, "allow"));
  ASSERT_TRUE(corvella::testing::eventually([&] { return !env->events_named("coord-activity").empty(); }));
  EXPECT_EQ(env->events_named("coord-activity").at(0).payload.at("ok"), false);
  EXPECT_FALSE(env->typed.contains("B"));
}

// Runs the console tool with `env`; answers its exit status and output.
std::pair<int, std::string> run_tool(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
  std::vector<std::string> argv = {(corvella::testing::bin_dir() / "corvella").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  std::vector<std::string> envs = env;
  envs.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  for (auto& s : envs) e.push_back(s.data());
  e.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {-1, ""};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return {-1, text};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Whether the server has closed `fd` without writing anything.
bool closed_without_reply(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(fd, &c, 1) == 0;
}

TEST_F(AgentSocketInPane, AClientThatNeverEndsItsLineIsClosedWhileOthersAreServed) {
  auto d = deps_in_pane();
  d.line_wait = std::chrono::seconds(2);
  ASSERT_TRUE(start_agent_socket(path, std::move(d)));
  // One says nothing at all, one starts a request and never ends its line.
  std::vector<platform::UniqueFd> silent;
  for (std::string_view said : {"", "{\"op\":\"list\""}) {
    auto fd = platform::connect_unix(path);
    ASSERT_TRUE(fd) << fd.error();
    ASSERT_EQ(::write(fd->get(), said.data(), said.size()), static_cast<ssize_t>(said.size()));
    silent.push_back(std::move(*fd));
  }
  const auto [code, out] = run_tool({"list"}, {"CORVELLA_SESSION=A", "CORVELLA_SOCKET=" + path.string()});
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("pane a"), std::string::npos) << out;
  for (const auto& fd : silent)
    EXPECT_TRUE(corvella::testing::eventually([&] { return closed_without_reply(fd.get()); }));
}

TEST(CallerUid, OursOrRoot) {
  EXPECT_TRUE(uid_allowed(1000, 1000));
  EXPECT_TRUE(uid_allowed(0, 1000));  // administrator panes run as root
  EXPECT_FALSE(uid_allowed(1001, 1000));
  EXPECT_TRUE(uid_allowed(0, 0));
}

// The caller rules over a made-up process table.
struct FakeProcs : ProcessView {
  std::map<pid_t, Facts> procs;
  std::optional<Facts> facts(pid_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return it->second;
  }
};

TEST(CallerPane, Table) {
  FakeProcs p;
  constexpr pid_t app = 100, daemon = 200, private_daemon = 300;
  constexpr std::int32_t tty_a = 34816, tty_b = 34817, tty_c = 34818, tty_d = 34819, tty_x = 34900;
  p.procs = {
      {app, {1, 0, 50}},
      {daemon, {1, 0, 60}},
      {private_daemon, {1, 0, 70}},
      {10, {app, tty_a, 1000}},  // pane A's shell
      {11, {10, tty_a, 1001}},   // its agent
      {12, {11, tty_a, 1002}},   // the tool the agent runs
      {20, {app, tty_b, 2000}},  // sudo, as started for administrator pane B
      {21, {20, tty_b, 2001}},   // the root shell it runs
      {22, {21, tty_b, 2002}},
      {30, {daemon, tty_c, 3000}},  // a shell the linked daemon reported for pane C
      {31, {30, tty_c, 3001}},
      {40, {1, tty_a, 1500}},               // left A's tree, kept A's terminal
      {50, {1, 0, 1600}},                   // a setsid daemon: neither
      {70, {private_daemon, tty_x, 7000}},  // a shell of a daemon we never linked to
      {71, {70, tty_x, 7001}},
      {80, {app, tty_d, 8500}},  // D's shell ended; its pid now names another process
      {81, {80, tty_d, 8501}},
      {82, {1, tty_d, 8502}},
  };
  PaneShells shells;
  shells.recorded = [] {
    return std::vector<PaneShell>{{"A", 10, 1000}, {"B", 20, 2000}, {"C", 30, 3000}, {"D", 80, 8000}};
  };
  struct Case {
    pid_t peer;
    const char* claimed;
    const char* pane;  // "" for none
  } cases[] = {
      {12, "A", "A"},  // through the agent to the shell
      {12, "B", "A"},  // naming another pane changes nothing
      {12, "", "A"},   // nor naming none
      {10, "A", "A"},  // the shell itself (a tool it exec'd)
      {22, "B", "B"}, {31, "C", "C"},      {40, "A", "A"}, {40, "", "A"}, {50, "A", ""},
      {71, "A", ""},  {71, "made-up", ""}, {81, "D", ""},  // the pid was reused: matches nothing
      {82, "D", ""},                                       // nor does its terminal
      {app, "A", ""}, {999, "A", ""},
  };
  const auto pinned = [&](pid_t pid) { return p.procs.contains(pid) ? p.procs[pid].start_ticks : 0; };
  for (const auto& c : cases) {
    EXPECT_EQ(caller_pane(p, shells, PeerProcess{c.peer, pinned(c.peer)}, c.claimed).value_or(""), c.pane)
        << c.peer << " " << c.claimed;
    // Pinned at accept with another start time: the pid has been handed on.
    EXPECT_FALSE(caller_pane(p, shells, PeerProcess{c.peer, pinned(c.peer) + 1}, c.claimed))
        << c.peer << " " << c.claimed;
  }
  EXPECT_FALSE(caller_pane(p, PaneShells{}, PeerProcess{12, 1002}, "A"));
}

}  // namespace
}  // namespace corvella::coord
