// Two PCs and the mailbox's server, each in a network namespace of its own
// on one bridge, as three machines of a 10.x network: the guest's roads as
// the network lets them through or loses them. Each namespace is held by a
// process of the test and goes with it, its veth and routes with it, so
// nothing is left behind. Skipped where namespaces cannot be made.

#include "peer/peer_node.hpp"
#include "peer/transport/mbox_script.hpp"

#include "ssh/peers.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using corvella::ssh::testing::Child;
using corvella::ssh::testing::read_text;
using corvella::ssh::testing::sh;
using corvella::ssh::testing::sh_out;
using corvella::ssh::testing::write_text;
using corvella::testing::eventually;
using corvella::testing::kPatience;
using corvella::testing::TempDir;
using testing::kLink;
using testing::Node;

constexpr const char* kHostAddr = "10.80.0.2";
constexpr const char* kGuestAddr = "10.80.0.3";
constexpr const char* kServerAddr = "10.80.0.4";
constexpr const char* kNobody = "10.80.0.99";  // on the network, but no machine has it

std::string net_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
}

// A network namespace that lasts while its holding process does.
class Namespace {
 public:
  Namespace() : holder_({"/usr/bin/unshare", "--net", "--", "/bin/sleep", "infinity"}) {
    const std::string mine = net_of(::getpid());
    ok_ = eventually([&] {
      const std::string theirs = net_of(holder_.pid());
      return !theirs.empty() && theirs != mine;
    });
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return holder_.pid(); }
  // The words that start a program inside.
  std::vector<std::string> prefix() const {
    return {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(pid()) + "/ns/net", "--"};
  }
  // Runs an `ip` command line inside; true when it succeeded.
  bool ip(const std::string& words) const {
    return sh(fmt::format("nsenter --net=/proc/{}/ns/net -- ip {} >/dev/null 2>&1", pid(), words));
  }

 private:
  Child holder_;
  bool ok_ = false;
};

// The host, the guest and the server, each with one veth on the bridge of
// a fourth namespace.
struct Network {
  Namespace hub, host, guest, server;
  bool ok = false;
  Network() {
    ok = hub.ok() && host.ok() && guest.ok() && server.ok() && hub.ip("link add br0 type bridge") &&
         hub.ip("link set br0 up") && join(host, "cvhost", kHostAddr) && join(guest, "cvguest", kGuestAddr) &&
         join(server, "cvserver", kServerAddr);
  }
  bool join(const Namespace& ns, const std::string& veth, const std::string& address) {
    return hub.ip(fmt::format("link add {0} type veth peer name {0}p", veth)) &&
           hub.ip(fmt::format("link set {}p netns {}", veth, ns.pid())) &&
           hub.ip(fmt::format("link set {} master br0", veth)) && hub.ip(fmt::format("link set {} up", veth)) &&
           ns.ip(fmt::format("addr add {}/24 dev {}p", address, veth)) && ns.ip(fmt::format("link set {}p up", veth)) &&
           ns.ip("link set lo up");
  }
};

// A key pair for a link: the private text and the public line.
std::pair<std::string, std::string> make_link_key(const fs::path& dir, const std::string& name) {
  const fs::path key = dir / name;
  EXPECT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));
  return {read_text(key), read_text(key.string() + ".pub")};
}

void give_link_key(const Node& node, const std::string& link, const std::string& private_text) {
  const fs::path keys = node.data_dir() / "peer-keys";
  fs::create_directories(keys);
  ::chmod(keys.c_str(), 0700);
  const fs::path file = keys / (link + ".key");
  write_text(file, private_text);
  ::chmod(file.c_str(), 0600);
}

void write_links(const Node& node, const json::array& records) {
  write_text(node.data_dir() / "peers.json", json::serialize(records));
}

// OpenSSH's sshd in the server's namespace on port 22, with the test
// account's own authorized_keys, where the link's forced-command line goes.
class MailboxServer {
 public:
  explicit MailboxServer(const Namespace& ns) {
    corvella::ssh::testing::ensure_test_account();
    ::chmod(dir_.path().c_str(), 0755);
    const fs::path key = dir_.path() / "host_ed25519";
    sh("ssh-keygen -q -t ed25519 -N '' -C host -f " + key.string());
    write_text(dir_.path() / "sshd_config",
               fmt::format("Port 22\nListenAddress {}\nHostKey {}\nPidFile {}\nUsePAM yes\n"
                           "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                           "AuthorizedKeysFile .ssh/authorized_keys\nStrictModes no\nPermitRootLogin no\n"
                           "LogLevel QUIET\n",
                           kServerAddr, key.string(), pid_file().string()));
    std::vector<std::string> argv = ns.prefix();
    for (const char* w : {"/usr/sbin/sshd", "-D", "-e", "-f"}) argv.emplace_back(w);
    argv.push_back((dir_.path() / "sshd_config").string());
    child_ = Child(argv);
    const std::string out = sh_out("ssh-keygen -l -E sha256 -f " + key.string() + ".pub");
    const auto a = out.find("SHA256:");
    fingerprint_ = out.substr(a, out.find(' ', a) - a);
  }
  bool listening() {
    return eventually([&] { return !read_text(pid_file()).empty() || child_.exited(); }) &&
           !read_text(pid_file()).empty();
  }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  fs::path pid_file() const { return dir_.path() / "sshd.pid"; }
  TempDir dir_{"corvella-netns-sshd"};
  Child child_;
  std::string fingerprint_;
};

// The host's verb on the test account's mailbox, run as that account.
std::string host_verb(const fs::path& home, const std::string& link, const std::string& words) {
  return sh_out(fmt::format("runuser -u {0} -- env HOME={1} sh {1}/.corvella/mbox.sh host {2} {3} 2>&1",
                            corvella::ssh::testing::kTestUser, home.string(), link, words));
}

class PeerNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root here";
    net.emplace();
    if (!net->ok) GTEST_SKIP() << "this machine does not let the test make the network";
  }
  std::optional<Network> net;
};

TEST_F(PeerNamespaces, AnUnassignedAddressGivesNoAnswerOnTheLanAndUnreachableOnTheMailboxRoad) {
  TempDir root("corvella-netns-nobody");
  // A dial limit below the time the kernel takes to give up on the address.
  Node guest(root.path() / "guest", "guest", net->guest.prefix(), {"PEER_NODE_DIAL_MS=1000"});
  const std::string lan_only = "0a0a0a0a0a0a", by_mailbox = "0b0b0b0b0b0b";
  const auto [key, pub] = make_link_key(root.path(), "link");
  for (const auto& link : {lan_only, by_mailbox}) give_link_key(guest, link, key);
  write_links(guest, json::array{
                         json::object{{"linkId", lan_only}, {"role", "guest"}, {"state", "linked"}, {"name", "Host PC"},
                                      {"lanAddr", kNobody}, {"lanPort", 47321}, {"lanFp", "SHA256:" + std::string(43, 'A')}},
                         json::object{{"linkId", by_mailbox}, {"role", "guest"}, {"state", "linked"}, {"name", "Host PC"},
                                      {"addr", kNobody}, {"port", 22}, {"user", "corvella"},
                                      {"hostFps", json::array{"SHA256:" + std::string(43, 'B')}}},
                     });
  guest.start();
  auto error_of = [&](const std::string& link) {
    auto e = guest.entry(link);
    return e.is_object() && e.at("status") == "offline" ? std::string(e.at("error").as_string()) : std::string();
  };
  EXPECT_TRUE(eventually([&] { return error_of(lan_only) == "peer.err.lanNotFound"; }))
      << json::serialize(guest.entry(lan_only));
  EXPECT_TRUE(eventually([&] { return error_of(by_mailbox).starts_with("peer.err.unreachable"); }))
      << json::serialize(guest.entry(by_mailbox));
}

TEST_F(PeerNamespaces, TheGuestTakesTheMailboxWhileTheHostsLanIsCutAndTheLanAgainOnceItHeals) {
  corvella::ssh::testing::AccountHomeLock lock;
  ASSERT_TRUE(lock.held());
  const fs::path home = corvella::ssh::testing::account_home();
  ASSERT_FALSE(home.empty());
  corvella::ssh::testing::AccountFolderAside ssh_aside(home, ".ssh"), corvella_aside(home, ".corvella");
  TempDir root("corvella-netns-roads");
  const auto [key, pub] = make_link_key(root.path(), "link");

  // The link's box on the server, and its key's forced-command line there.
  fs::create_directories(home / ".corvella");
  write_text(home / ".corvella/mbox.sh", std::string(mbox_script()));
  ASSERT_TRUE(sh(fmt::format("chown -R {} {}/.corvella", corvella::ssh::testing::kTestUser, home.string())));
  ASSERT_EQ(host_verb(home, kLink, "init 4000000000"), "OK\n");
  const std::string typed_key = pub.substr(0, pub.find(' ', pub.find(' ') + 1));
  ASSERT_EQ(host_verb(home, kLink, "authorize guest " + typed_key), "OK\n");
  MailboxServer server(net->server);
  ASSERT_TRUE(server.listening());

  Node host(root.path() / "host", "host", net->host.prefix());
  testing::write_records(host, json::object{{"linkId", kLink}, {"role", "host"}, {"state", "linked"},
                                            {"name", "Guest PC"}, {"myName", "Host PC"}, {"guestPub", pub}});
  host.start();
  json::value lan;
  ASSERT_TRUE(eventually([&] { return (lan = host.command({{"cmd", "lan"}}).at("answer")).is_object(); }));

  // The guest counts a LAN channel silent for three seconds as lost.
  Node guest(root.path() / "guest", "guest", net->guest.prefix(), {"PEER_NODE_LAN_SILENCE_MS=3000"});
  give_link_key(guest, kLink, key);
  testing::write_records(
      guest, json::object{{"linkId", kLink}, {"role", "guest"}, {"state", "linked"}, {"name", "Host PC"},
                          {"myName", "Guest PC"}, {"lanAddr", kHostAddr}, {"lanPort", lan.at("port")},
                          {"lanFp", lan.at("fp")}, {"addr", kServerAddr}, {"port", 22},
                          {"user", corvella::ssh::testing::kTestUser},
                          {"hostFps", json::array{json::string(server.fingerprint())}}});
  guest.start();
  EXPECT_TRUE(eventually([&] { return guest.online_over("lan"); })) << json::serialize(guest.entry());

  // Whatever the guest sends to the host's address goes nowhere.
  ASSERT_TRUE(net->guest.ip(fmt::format("route add blackhole {}/32", kHostAddr)));
  EXPECT_TRUE(eventually([&] { return guest.online_over("ssh"); }, 2 * kPatience)) << json::serialize(guest.entry());

  // Healed: the mailbox run's probe finds the host again (it probes once a minute).
  ASSERT_TRUE(net->guest.ip(fmt::format("route del blackhole {}/32", kHostAddr)));
  EXPECT_TRUE(eventually([&] { return guest.online_over("lan"); }, 2 * kPatience)) << json::serialize(guest.entry());
  EXPECT_TRUE(eventually([&] { return host.online_over("lan"); })) << json::serialize(host.entry());
}

}  // namespace
}  // namespace corvella::peer
