#pragma once
// Test support for the daemon link: a private runtime, config and home
// folder per test (the daemon's socket lives there), a pane runtime whose
// pools are stopped before they are joined (a link's tasks wait on the
// socket for as long as it stands), and the clean-up that ends a daemon
// started by the test: by "shutdown" first, then by its pid.

#include "support/own_process.hpp"
#include "common/json.hpp"
#include "daemon_link/proto/frame.hpp"
#include "daemon_link/proto/messages.hpp"
#include "panes/pane_fixture.hpp"
#include "platform/unix_socket.hpp"
#include "support/build_paths.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvella::daemon_link::testing {

inline const std::filesystem::path kDaemonExe = corvella::testing::bin_dir() / "corvella-daemon";

inline bool process_gone(pid_t pid) {
  // A zombie still has its /proc entry: gone means reaped, too.
  std::error_code ec;
  return !std::filesystem::exists("/proc/" + std::to_string(pid), ec);
}

// A process's resident size in KiB; -1 when it cannot be read.
inline long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

inline pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The children of `pid` that are zombies.
inline std::vector<pid_t> zombie_children(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t p = std::stoi(name);
    if (parent_of(p) == pid && process_state(p) == 'Z') out.push_back(p);
  }
  return out;
}

using corvella::testing::eventually;
using corvella::testing::kPatience;

// A blocking client speaking the raw protocol, for set-up and clean-up.
class RawClient {
 public:
  static std::optional<RawClient> connect(const std::filesystem::path& socket) {
    auto fd = platform::connect_unix(socket);
    if (!fd) return std::nullopt;
    return RawClient(std::move(*fd));
  }

  bool send(FrameType type, std::string_view id, std::string_view payload) {
    std::string frame;
    if (!append_frame(frame, type, id, payload)) return false;
    return ::send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  bool send_op(std::string_view id, const DaemonOp& op) { return send(FrameType::json, id, encode_op(op)); }

  // The next frame, or none when the stream ends or `limit` passes.
  std::optional<DaemonFrame> next(std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      DaemonFrame f;
      if (decoder_.next(f) == FrameDecoder::Status::frame) return f;
      timeval tv{0, 20'000};
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char* room = decoder_.prepare(65536);
      const ssize_t n = ::recv(fd_.get(), room, 65536, 0);
      decoder_.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
      if (n == 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    }
  }

  // The next JSON event (other frames are skipped).
  std::optional<std::pair<std::string, Event>> next_event(std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto f =
          next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!f) return std::nullopt;
      if (!f->is(FrameType::json)) continue;
      auto ev = decode_event(f->payload);
      if (ev) return std::make_pair(f->session_id, *ev);
    }
    return std::nullopt;
  }

  // The daemon's pid from a greeting.
  std::optional<pid_t> hello() {
    if (!send_op("", op::Hello{2})) return std::nullopt;
    auto ev = next_event();
    if (!ev || !std::holds_alternative<event::Hello>(ev->second)) return std::nullopt;
    return static_cast<pid_t>(std::get<event::Hello>(ev->second).pid);
  }

  int fd() const { return fd_.get(); }
  explicit RawClient(platform::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  platform::UniqueFd fd_;
  FrameDecoder decoder_;
};

// A private set of user folders for one test, set in this process's
// environment (and so in every daemon it starts).
class DaemonEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvella-dl-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* sub : {"run", "config", "home", "data"})
      std::filesystem::create_directories(root_ / sub);
    ::chmod((root_ / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }

  void TearDown() override {
    end_daemon();
    for (const auto& shell : shells_) shell.signal(SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path socket() const { return root_ / "run" / "corvella-daemon"; }

  // The running daemon's pid, asked over a fresh connection.
  std::optional<pid_t> running_daemon() {
    auto c = RawClient::connect(socket());
    if (!c) return std::nullopt;
    return c->hello();
  }

  // "shutdown", then SIGKILL by pid if it is still there; none is left.
  void end_daemon() {
    auto pid = running_daemon();
    if (!pid) return;
    // Held as the one that just answered: the pid may be another's by the
    // time the grace is over.
    const auto daemon = corvella::testing::OwnProcess::know(*pid);
    if (auto c = RawClient::connect(socket())) c->send_op("", op::Shutdown{});
    if (!eventually([&] { return process_gone(*pid); })) {
      daemon.signal(SIGKILL);
      eventually([&] { return process_gone(*pid); });
    }
  }

  // Shells the test saw, killed at the end if still there: held as seen,
  // since by the end their pids may be other programs'.
  void remember_shell(pid_t pid) { shells_.push_back(corvella::testing::OwnProcess::know(pid)); }

  std::filesystem::path root_;
  std::vector<corvella::testing::OwnProcess> shells_;
};

// A pane runtime for link tests. The pools are joined, not stopped: a
// link's tasks end on their own once its socket is gone (the test's
// clean-up sees to that) and its panes are disconnected here.
struct LinkPanes : panes::testing::PaneFixture {
  ~LinkPanes() {
    for (const auto& id : rt.manager->pane_ids()) rt.manager->disconnect(id);
  }
};

}  // namespace corvella::daemon_link::testing
