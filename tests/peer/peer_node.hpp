#pragma once
// One PC as a peer_node process of its own for the two-process tests: its
// own home, configuration and data folders, commands in and lines out.

#include "support/own_process.hpp"
#include "ssh/peers.hpp"
#include "support/build_paths.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer::testing {

namespace fs = std::filesystem;
namespace json = boost::json;
using corvella::ssh::testing::write_text;

inline constexpr const char* kLink = "0f1e2d3c4b5a";

// One peer_node process: its own home, configuration and data folders, no
// session bus (link keys live in files), commands in and lines out.
class Node {
 public:
  // `prefix` comes before the program on its command line (nsenter, to
  // start it in another network namespace); `more_env` adds to its environment.
  Node(const fs::path& root, const std::string& name, std::vector<std::string> prefix = {},
       std::vector<std::string> more_env = {})
      : root_(root), prefix_(std::move(prefix)) {
    fs::create_directories(data_dir());
    std::vector<std::string> env{"HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                                 "XDG_DATA_HOME=" + (root / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                                 "PEER_NODE_NAME=" + name, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    for (const char* d : {"home", "data", "runtime"}) fs::create_directories(root / d);
    ::chmod((root / "runtime").c_str(), 0700);
    env_ = std::move(env);
  }
  ~Node() { stop(); }

  fs::path data_dir() const { return root_ / "config" / "corvella"; }

  void start() {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> words = prefix_;
    words.push_back((corvella::testing::bin_dir() / "peer_node").string());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  // Ends the node: its input closes, and a node that does not end is killed.
  void stop() {
    if (pid_ <= 0) return;
    ::close(to_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        corvella::testing::OwnProcess::know(pid_).signal(SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(20000);
    }
    ::close(from_);
    pid_ = -1;
  }

  // Sends one command and waits for its answer line; events read meanwhile are kept.
  json::object command(json::object line) {
    const std::string cmd(line.at("cmd").as_string());
    const std::string text = json::serialize(line) + "\n";
    EXPECT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    for (;;) {
      auto next = read_line();
      if (!next) return json::object{{"error", "no answer"}};
      auto v = json::parse(*next);
      if (v.as_object().contains("event")) {
        events_.push_back(std::move(v.as_object()));
        continue;
      }
      if (v.as_object().contains("to") && v.at("to") == json::string_view(cmd)) return std::move(v.as_object());
    }
  }
  // This node's entry of link `id` in its link list, or null.
  json::value entry(std::string_view id = kLink) {
    auto listed = command({{"cmd", "peer_list"}});
    if (!listed.contains("answer")) return nullptr;
    const json::value& a = listed.at("answer");
    const json::array* list = a.if_array();
    if (!list && a.is_object() && a.as_object().contains("links")) list = a.at("links").if_array();
    if (list)
      for (const auto& e : *list)
        if (e.at("linkId") == json::string_view(id.data(), id.size())) return e;
    return nullptr;
  }
  // Whether link `id` is online over `route` ("lan", or "ssh" for the mailbox).
  bool online_over(std::string_view route, std::string_view id = kLink) {
    auto e = entry(id);
    return e.is_object() && e.at("status") == "online" && e.at("route") == json::string_view(route.data(), route.size());
  }
  bool online_over_lan() { return online_over("lan"); }

  // The payload of the first event of that name seen so far, reading on
  // with a look at the link list until it came.
  std::optional<json::object> event(const std::string& name) {
    std::optional<json::object> found;
    (void)corvella::testing::eventually([&] {
      (void)command({{"cmd", "peer_list"}});
      for (const auto& e : events_)
        if (e.at("event") == json::string_view(name)) {
          found = e.at("payload").as_object();
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::optional<std::string> read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  fs::path root_;
  std::vector<std::string> prefix_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::deque<json::object> events_;
};

inline void write_records(const Node& node, const json::object& record) {
  write_text(node.data_dir() / "peers.json", json::serialize(json::array{record}));
}

}  // namespace corvella::peer::testing
