// Two PCs as two processes on the loopback, each with its own home and
// data folder: the guest dials the host's LAN server, both list the link
// online over the LAN, and each answers the other's requests.

#include "peer/invite.hpp"
#include "peer/peer_state.hpp"
#include "ssh/peers.hpp"
#include "support/build_paths.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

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

extern char** environ;

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using corvella::testing::eventually;
using corvella::testing::TempDir;
using corvella::ssh::testing::read_text;
using corvella::ssh::testing::sh;
using corvella::ssh::testing::write_text;

constexpr const char* kLink = "0f1e2d3c4b5a";

// One peer_node process: its own home, configuration and data folders, no
// session bus (link keys live in files), commands in and lines out.
class Node {
 public:
  Node(const fs::path& root, const std::string& name) : root_(root) {
    fs::create_directories(data_dir());
    std::vector<std::string> env{"HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
                                 "XDG_DATA_HOME=" + (root / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string(),
                                 "PEER_NODE_NAME=" + name, "PATH=/usr/bin:/bin"};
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
    const std::string program = (corvella::testing::bin_dir() / "peer_node").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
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
        ::kill(pid_, SIGKILL);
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
  // This node's entry of the link in its link list, or null.
  json::value entry(const std::string& link = kLink) {
    auto listed = command({{"cmd", "peer_list"}});
    if (!listed.contains("answer")) return nullptr;
    const json::value& a = listed.at("answer");
    const json::array* list = a.if_array();
    if (!list && a.is_object() && a.as_object().contains("links")) list = a.at("links").if_array();
    if (list)
      for (const auto& e : *list)
        if (e.at("linkId") == json::string_view(link)) return e;
    return nullptr;
  }
  bool online_over_lan(const std::string& link = kLink) {
    auto e = entry(link);
    return e.is_object() && e.at("status") == "online" && e.at("route") == "lan";
  }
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
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::deque<json::object> events_;
};

void write_records(const Node& node, const json::object& record) {
  write_text(node.data_dir() / "peers.json", json::serialize(json::array{record}));
}

TEST(PeerNodes, TwoProcessesLinkOverTheLanAndAnswerEachOthersRequests) {
  TempDir root("corvella-peer-nodes");
  Node host(root.path() / "host", "host"), guest(root.path() / "guest", "guest");
  const fs::path key = root.path() / "link_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));

  write_records(host, json::object{{"linkId", kLink}, {"role", "host"}, {"state", "linked"}, {"name", "Guest PC"},
                                   {"myName", "Host PC"}, {"leadSid", "lead-1"}, {"leadBound", true},
                                   {"guestPub", read_text(key.string() + ".pub")}});
  host.start();
  host.command({{"cmd", "add_pane"}, {"sid", "lead-1"}, {"name", "build"}});
  // A kept host link starts the LAN server.
  json::value lan;
  ASSERT_TRUE(eventually([&] { return (lan = host.command({{"cmd", "lan"}}).at("answer")).is_object(); }));

  fs::create_directories(guest.data_dir() / "peer-keys");
  ::chmod((guest.data_dir() / "peer-keys").c_str(), 0700);
  const fs::path key_file = guest.data_dir() / "peer-keys" / (std::string(kLink) + ".key");
  write_text(key_file, read_text(key));
  ::chmod(key_file.c_str(), 0600);
  write_records(guest, json::object{{"linkId", kLink}, {"role", "guest"}, {"state", "linked"}, {"name", "Host PC"},
                                    {"myName", "Guest PC"}, {"lanAddr", "127.0.0.1"}, {"lanPort", lan.at("port")},
                                    {"lanFp", lan.at("fp")}});
  guest.start();

  EXPECT_TRUE(eventually([&] { return guest.online_over_lan(); })) << json::serialize(guest.entry());
  EXPECT_TRUE(eventually([&] { return host.online_over_lan(); })) << json::serialize(host.entry());

  auto from_guest = guest.command({{"cmd", "ask"}, {"link", kLink}, {"req", json::object{{"op", "ping"}, {"n", 1}}}});
  ASSERT_TRUE(from_guest.contains("answer")) << json::serialize(from_guest);
  EXPECT_EQ(from_guest.at("answer").at("by"), "host");
  EXPECT_EQ(from_guest.at("answer").at("echo").at("req").at("n"), 1);
  auto from_host = host.command({{"cmd", "ask"}, {"link", kLink}, {"req", json::object{{"op", "ping"}, {"n", 2}}}});
  ASSERT_TRUE(from_host.contains("answer")) << json::serialize(from_host);
  EXPECT_EQ(from_host.at("answer").at("by"), "guest");
  // The host's lead tab is a pane of the guest's coordination state.
  EXPECT_TRUE(eventually([&] {
    const auto panes = guest.command({{"cmd", "panes"}}).at("answer").as_array();
    return std::find(panes.begin(), panes.end(), json::value("peer:" + std::string(kLink) + ":lead-1")) != panes.end();
  }));
  // Each side learned the other's version from its presence.
  EXPECT_TRUE(eventually([&] { return guest.entry().at("version") == "host-version"; }));
  EXPECT_TRUE(eventually([&] { return host.entry().at("version") == "guest-version"; }));

  // The host goes away: a guest without a mailbox server cannot find it.
  host.stop();
  EXPECT_TRUE(eventually([&] {
    auto e = guest.entry();
    return e.is_object() && e.at("status") == "offline" && e.at("error") == "peer.err.lanNotFound";
  })) << json::serialize(guest.entry());
}

TEST(PeerNodes, AGuestJoinsOverTheLanOnceTheHostAllowsAndItsDisconnectEndsTheLinkOnBoth) {
  TempDir root("corvella-peer-join");
  Node host(root.path() / "host", "host"), guest(root.path() / "guest", "guest");
  const fs::path key = root.path() / "invite_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));
  const std::string link = "1a2b3c4d5e6f";
  const std::uint64_t until = now_seconds() + 600;
  write_records(host, json::object{{"linkId", link}, {"role", "host"}, {"state", "inviting"}, {"myName", "Host PC"},
                                   {"leadName", "build"}, {"until", until},
                                   {"invitePub", read_text(key.string() + ".pub")}});
  host.start();
  json::value lan;
  ASSERT_TRUE(eventually([&] { return (lan = host.command({{"cmd", "lan"}}).at("answer")).is_object(); }));

  Invite invite;
  invite.l = link;
  invite.k = read_text(key);
  invite.n = "Host PC";
  invite.ld = "build";
  invite.e = until;
  invite.la = "127.0.0.1";
  invite.lp = static_cast<std::uint16_t>(lan.at("port").to_number<int>());
  invite.lf = std::string(lan.at("fp").as_string());
  guest.start();
  auto joined = guest.command({{"cmd", "peer_join"}, {"args", {{"code", encode_invite(invite)}, {"pcName", "Laptop"}}}});
  ASSERT_TRUE(joined.contains("answer")) << json::serialize(joined);
  const json::value pictures = joined.at("answer").at("emoji");

  auto ask = host.event("peer-join-ask");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->at("guestName"), "Laptop");
  EXPECT_EQ(ask->at("emoji"), pictures);
  auto allowed = host.command(
      {{"cmd", "peer_join_answer"}, {"args", {{"linkId", link}, {"allow", true}, {"emoji", pictures}}}});
  ASSERT_TRUE(allowed.contains("answer")) << json::serialize(allowed);

  auto result = guest.event("peer-join-result");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), true) << json::serialize(*result);
  auto open = guest.event("peer-open-helper");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->at("hostName"), "Host PC");
  EXPECT_TRUE(eventually([&] { return guest.online_over_lan(link); })) << json::serialize(guest.entry(link));
  EXPECT_TRUE(eventually([&] { return host.online_over_lan(link); })) << json::serialize(host.entry(link));

  auto removed = guest.command({{"cmd", "peer_remove"}, {"args", {{"linkId", link}}}});
  ASSERT_TRUE(removed.contains("answer")) << json::serialize(removed);
  EXPECT_TRUE(guest.entry(link).is_null());
  EXPECT_TRUE(eventually([&] { return host.entry(link).is_null(); }));
  // Neither PC keeps the link on disk.
  EXPECT_EQ(read_text(guest.data_dir() / "peers.json").find(link), std::string::npos);
  EXPECT_TRUE(eventually([&] { return read_text(host.data_dir() / "peers.json").find(link) == std::string::npos; }));
}

}  // namespace
}  // namespace corvella::peer
