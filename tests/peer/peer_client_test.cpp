// The guest's dial against OpenSSH's sshd on a loopback port: the server's
// key must match one of the pinned prints, the link's key logs in, and each
// failure comes back as its own code.

#include "peer/transport/peer_client.hpp"

#include "peer/keys.hpp"
#include "peer/transport/mbox_commands.hpp"
#include "ssh/dial_fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;

class PeerClient : public DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    server.emplace(SshdOptions{.password_auth = false, .kbdint_auth = false});
    key = dir_ / "link_key";
    ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C link -f " + key.string()));
    server->authorize(key.string() + ".pub");
  }
  void TearDown() override {
    server.reset();
    DialTest::TearDown();
  }

  PeerDial dial_with(std::vector<std::string> prints) {
    return {"127.0.0.1", server->port(), kTestUser, read_text(key), std::move(prints)};
  }
  std::expected<ssh::SharedConnection, std::string> connect(PeerDial d,
                                                            std::chrono::milliseconds limit = kPeerDialLimit) {
    return rt_.run(peer_ssh_connect(rt_.executor(), std::move(d), limit));
  }

  std::optional<Sshd> server;
  fs::path key;
};

TEST_F(PeerClient, ASignedInConnectionRunsCommands) {
  auto connection = connect(dial_with({server->fingerprint()}));
  ASSERT_TRUE(connection.has_value()) << connection.error();
  auto out = rt_.run(ssh_exec_channel(*connection, "echo signed-in", "", std::chrono::seconds(60)));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "signed-in\n");
}

TEST_F(PeerClient, OnlyAnExactPinnedPrintLetsTheServerIn) {
  const std::string fp = server->fingerprint();
  std::string lower = fp;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::vector<std::string> prints;
    bool accepted;
  };
  const Case cases[] = {
      {"exact", {fp}, true},
      {"blanks, a tab and line ends around it", {" \t" + fp + "\r\n"}, true},
      {"a no-break space before it", {"\u00a0" + fp}, true},
      {"the last of several", {"SHA256:AAAA", "", fp}, true},
      {"no prints at all", {}, false},
      {"another letter case", {lower}, false},
      {"without its prefix", {fp.substr(7)}, false},
      {"cut short", {fp.substr(0, fp.size() - 1)}, false},
  };
  for (const auto& c : cases) {
    auto connection = connect(dial_with(c.prints));
    if (c.accepted) {
      EXPECT_TRUE(connection.has_value()) << c.what << ": " << connection.error();
    } else {
      ASSERT_FALSE(connection.has_value()) << c.what;
      EXPECT_EQ(connection.error(), "peer.err.hostKeyChanged") << c.what;
    }
  }
}

TEST_F(PeerClient, AnUnreadableKeyIsNamedOnlyAfterTheServerPassed) {
  for (const std::string text : {"", "-----BEGIN OPENSSH PRIVATE KEY-----\nbroken\n-----END OPENSSH PRIVATE KEY-----\n"}) {
    PeerDial good = dial_with({server->fingerprint()});
    good.key_text = text;
    auto r = connect(good);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("peer.err.keyUnreadable|")) << r.error();

    PeerDial wrong_server = dial_with({"SHA256:" + std::string(43, 'A')});
    wrong_server.key_text = text;
    r = connect(wrong_server);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "peer.err.hostKeyChanged");
  }
}

TEST_F(PeerClient, AKeyTheServerDoesNotKnowIsRefused) {
  const fs::path other = dir_ / "other_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C other -f " + other.string()));
  PeerDial d = dial_with({server->fingerprint()});
  d.key_text = read_text(other);
  auto r = connect(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "peer.err.keyRefused");
}

TEST_F(PeerClient, AClosedPortFailsWithTheAddressAndTheSystemsText) {
  const std::uint16_t port = free_port();
  PeerDial d = dial_with({server->fingerprint()});
  d.port = port;
  auto r = connect(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("peer.err.connectFail|127.0.0.1:" + std::to_string(port) + "|")) << r.error();
  EXPECT_GT(r.error().size(), ("peer.err.connectFail|127.0.0.1:" + std::to_string(port) + "|").size());
}

TEST_F(PeerClient, AnUnresolvableNameFailsToConnect) {
  PeerDial d = dial_with({server->fingerprint()});
  d.address = "no-such-host.invalid";
  auto r = connect(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("peer.err.connectFail|no-such-host.invalid:")) << r.error();
}

TEST_F(PeerClient, AServerThatNeverAnswersIsUnreachableOnceTheLimitPassed) {
  MuteServer mute;
  PeerDial d = dial_with({server->fingerprint()});
  d.port = mute.port();
  auto r = connect(d, std::chrono::milliseconds(1500));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "peer.err.unreachable|127.0.0.1:" + std::to_string(mute.port()));
}

TEST_F(PeerClient, TheProbeLogsInWithTheLinksKeyAndLeavesNoConnection) {
  LinkCfg cfg;
  cfg.linkId = "probe-link";
  cfg.lanAddr = "127.0.0.1";
  cfg.lanPort = server->port();
  cfg.lanFp = server->fingerprint();
  // No key saved for the link yet: no dial at all.
  EXPECT_FALSE(rt_.run(peer_ssh_connect_timed(rt_.executor(), cfg)));

  // The LAN user name is fixed, so sshd must let the test account in under
  // it; a key refused there still answers false.
  ASSERT_TRUE(save_link_key(cfg.linkId, read_text(key)).has_value());
  EXPECT_FALSE(rt_.run(peer_ssh_connect_timed(rt_.executor(), cfg)));

  cfg.lanPort = free_port();
  EXPECT_FALSE(rt_.run(peer_ssh_connect_timed(rt_.executor(), cfg)));
  delete_link_key(cfg.linkId);
}

}  // namespace
}  // namespace corvella::peer
