// The pid-recycling attack on the agent socket, with real processes in a
// pid namespace of their own, where the test hands a pid to the process of
// its choosing. A process outside every pane connects, hands the socket to
// a child and exits; a process in pane B is given the connector's pid; the
// child then asks. It must speak for no pane: the caller was pinned when it
// connected. Once with the pidfd the kernel offers and once without it, as
// on kernels before 6.5.

#include "support/build_paths.hpp"
#include "support/pid_namespace.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <boost/json.hpp>

namespace corvella::coord {
namespace {

namespace fs = std::filesystem;
using corvella::testing::eventually;
using corvella::testing::PidNamespace;

const fs::path kHost = corvella::testing::bin_dir() / "coord_socket_host";
const fs::path kActors = corvella::testing::source_dir() / "tests/coord/pid_reuse/actors.py";

// A process inside the namespace that the test talks to through its
// standard input and output.
class Actor {
 public:
  Actor(const PidNamespace& ns, const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_ = ns.run_inside(argv, &fa);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  // The namespace has been ended by now (the fixture's TearDown): what ran
  // inside it is gone, and the starter outside it ends with it.
  ~Actor() {
    close_input();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) corvella::testing::wait_exit(pid_);
  }

  void say(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  // The next line it prints; "" when none comes within a minute.
  std::string line() {
    const auto end = std::chrono::steady_clock::now() + corvella::testing::kPatience;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Waits for the starter outside the namespace, and so for the process it
  // started inside to have been reaped.
  int wait() { return corvella::testing::wait_exit(std::exchange(pid_, -1)); }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
};

std::string caller_of(const std::string& reply) {
  const auto v = boost::json::parse(reply);
  return std::string(v.at("sessionId").as_string());
}

struct PidReuse : ::testing::TestWithParam<bool> {
  corvella::testing::TempDir tmp{"coord-pid-reuse"};
  std::vector<std::unique_ptr<Actor>> actors;
  PidNamespace ns;
  fs::path socket = tmp.path() / "corvella-agent";
  fs::path shells = tmp.path() / "shells";

  void SetUp() override {
    if (!PidNamespace::available()) GTEST_SKIP() << "cannot make a pid namespace here";
    fs::create_directory(shells);
    ASSERT_TRUE(ns.start({kHost.string(), socket.string(), shells.string(), GetParam() ? "1" : "0"}));
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));
  }
  void TearDown() override { ns.stop(); }

  Actor& start(const std::vector<std::string>& argv) {
    return *actors.emplace_back(std::make_unique<Actor>(ns, argv));
  }
  Actor& pane(const std::string& id) {
    return start({"python3", kActors.string(), "pane", id, shells.string(), socket.string()});
  }
};

TEST_P(PidReuse, AConnectorsRecycledPidSpeaksForNoPane) {
  Actor& a = pane("A");
  Actor& b = pane("B");
  ASSERT_TRUE(eventually([&] { return fs::exists(shells / "A") && fs::exists(shells / "B"); }));
  // A pane's own process is that pane here, as in the program.
  a.say(R"(ask {"op":"whoami"})");
  ASSERT_EQ(caller_of(a.line()), "A");

  const std::string whoami = R"({"op":"whoami"})";
  const std::string read_a = R"({"op":"read","target":"pane a","raw":true})";
  Actor& connector = start({"python3", kActors.string(), "connect", socket.string(), whoami, read_a});
  const std::string connector_pid = connector.line();
  ASSERT_FALSE(connector_pid.empty());
  EXPECT_EQ(connector.wait(), 0);  // the connector has exited and been reaped

  // Pane B starts a process under the connector's old pid.
  b.say("pid " + connector_pid);
  ASSERT_EQ(b.line(), connector_pid) << "pane B's process took the connector's pid";

  connector.say("go");
  const std::string who = connector.line();
  EXPECT_EQ(caller_of(who), "") << who;
  const std::string read = connector.line();
  EXPECT_NE(read.find("\"ok\":false"), std::string::npos) << read;
  EXPECT_EQ(read.find("screen-of-pane a"), std::string::npos) << read;
}

INSTANTIATE_TEST_SUITE_P(Kernels, PidReuse, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithPidfd" : "StartTimeOnly"; });

}  // namespace
}  // namespace corvella::coord
