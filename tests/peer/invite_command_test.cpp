// Making an invite on the host: which known_hosts lines name a server's
// prints, which lead tabs may invite, and what a LAN-only invite carries.

#include "peer/invite_command.hpp"

#include "coord/coord_state.hpp"
#include "peer/identity.hpp"
#include "peer/invite.hpp"
#include "peer/recording_events.hpp"
#include "peer/transport/lan_server.hpp"
#include "ssh/dial_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;
using corvella::testing::TempDir;
using testing::RecordingEvents;

TEST(ServerHostFps, LinesOfTheServersHostAndPortGiveTheirPrintsOnce) {
  const std::string text =
      "127.0.0.1:22:ssh-ed25519 SHA256:aaa\r\n"
      "127.0.0.1:22 SHA256:bbb\n"
      "127.0.0.1:2222:ssh-ed25519 SHA256:other-port\n"
      "127.0.0.1:22:ssh-rsa   SHA256:aaa  \n"
      "127.0.0.1:22:ssh-ed25519 \n"
      "127.0.0.1:22:ssh-ed25519\n"
      "host.example:22:ssh-ed25519 SHA256:other-host\n"
      "127.0.0.1:22x:ssh-ed25519 SHA256:not-a-port\n"
      "127.0.0.1:22:ecdsa SHA256:ccc";
  EXPECT_EQ(server_host_fps_in(text, "127.0.0.1", 22),
            (std::vector<std::string>{"SHA256:aaa", "SHA256:bbb", "SHA256:ccc"}));
  EXPECT_TRUE(server_host_fps_in("", "127.0.0.1", 22).empty());
}

class InviteCommand : public ::testing::Test {
 protected:
  InviteCommand() {
    state = std::make_shared<PeerState>(PeerDeps{
        .events = &events,
        .coord = coord,
        .io = rt.executor(),
        .blocking = rt.executor(),
        .peers_file = dir.path() / "peers.json",
        .lan_listen = [this](std::shared_ptr<PeerState> s) { return lan->listen(s); },
        .delete_key = [](const std::string&) {}});
    state->loaded = true;
    coord->panes.with([](auto& panes) {
      // A direction mark the other PC drops from the name it is sent.
      panes["lead-1"] = coord::CoordPane{.sessionId = "lead-1", .name = "build\u202E", .kind = "local"};
      panes["peer:x:1"] = coord::CoordPane{.sessionId = "peer:x:1", .name = "PC:far", .kind = "peer"};
    });
  }
  ~InviteCommand() override {
    lan->stop();
    state->stop_all();
    rt.stop();
  }
  std::expected<boost::json::value, std::string> invite(InviteArgs args, MailboxServers servers = {}) {
    return rt.run(peer_invite_body(state, std::move(servers), std::move(args)));
  }
  std::size_t links() {
    return state->links.with([](auto& t) { return t.size(); });
  }

  TempDir dir;
  RecordingEvents events;
  Runtime rt;
  std::shared_ptr<coord::CoordState> coord = std::make_shared<coord::CoordState>();
  std::shared_ptr<LanServer> lan = LanServer::create(rt.executor(), LanSettings{.bind_address = "127.0.0.1", .port = 0});
  std::shared_ptr<PeerState> state;
};

TEST_F(InviteCommand, OnlyALeadTabOfThisPcMayInvite) {
  EXPECT_EQ(invite({.leadSid = "missing"}).error(), "peer.err.noLead");
  EXPECT_EQ(invite({.leadSid = "peer:x:1"}).error(), "peer.err.noLead");
  EXPECT_EQ(links(), 0u);
}

TEST_F(InviteCommand, AListThatCouldNotBeReadIsNotWrittenOverByAnInvite) {
  state->noSave = true;
  state->set_read_failure("read peers.json: Permission denied");
  EXPECT_EQ(invite({.leadSid = "lead-1"}).error(), "read peers.json: Permission denied");
  EXPECT_EQ(links(), 0u);
}

TEST_F(InviteCommand, ALocalLeadInvitesOverTheLanOrNotAtAll) {
  auto answer = invite({.leadSid = "lead-1", .mouse = true});
  const auto addr = lan_address();
  if (!addr) {
    // Without a LAN address there is no road at all, and nothing is kept.
    EXPECT_EQ(answer.error(), "peer.err.noRoute");
    EXPECT_EQ(links(), 0u);
    return;
  }
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& a = answer->as_object();
  EXPECT_TRUE(a.at("lanOnly").as_bool());
  EXPECT_EQ(a.at("address").as_string(), *addr + " (같은 네트워크)");
  EXPECT_EQ(a.at("link"), "") << "no join page carries the one-time key";
  auto decoded = decode_invite(a.at("code").as_string());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->la, *addr);
  EXPECT_EQ(decoded->lp, state->lanInfo.copy()->port);
  EXPECT_EQ(decoded->lf, state->lanInfo.copy()->fp);
  EXPECT_EQ(decoded->a, "");
  EXPECT_EQ(decoded->ld, "build");
  EXPECT_TRUE(decoded->m);
  EXPECT_EQ(a.at("expiresAt").as_uint64(), decoded->e * 1000);
  // The inviting record holds the one-time key's public half, not its private text.
  const Link link = state->links.with([&](auto& t) { return t.at(std::string(a.at("linkId").as_string())); });
  EXPECT_EQ(link.cfg.state, "inviting");
  EXPECT_EQ(link.cfg.leadSid, "lead-1");
  // The row names the lead as the other PC will know it.
  EXPECT_EQ(link.cfg.leadName, decoded->ld);
  EXPECT_TRUE(link.cfg.invitePub.starts_with("ssh-ed25519 "));
  EXPECT_NE(read_text(dir.path() / "peers.json").find(link.cfg.linkId), std::string::npos);
  EXPECT_EQ(read_text(dir.path() / "peers.json").find(decoded->k.substr(decoded->k.size() - 90, 40)), std::string::npos);
}

TEST_F(InviteCommand, AServerWithoutAKnownPrintIsRefusedBeforeItIsContacted) {
  // A listener that counts the connections it is offered.
  const LoopbackListener listener = listen_loopback();
  std::atomic<int> offered{0};
  std::atomic<bool> done{false};
  std::thread counter([&] {
    while (!done) {
      pollfd p{listener.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const int fd = ::accept(listener.fd, nullptr, nullptr);
        if (fd >= 0) {
          ++offered;
          ::close(fd);
        }
      }
    }
  });
  MailboxServers servers;
  servers.owed = std::make_shared<OwedCleanups>(dir.path() / "peers-cleanup.json");
  servers.reach.server_params = [&](std::string_view) -> std::expected<config::ConnectParams, std::string> {
    return loopback_params(listener.port);
  };
  auto answer = invite({.serverId = "srv", .leadSid = "lead-1"}, servers);
  done = true;
  counter.join();
  ::close(listener.fd);
  EXPECT_EQ(answer.error(), "peer.err.noFingerprint");
  EXPECT_EQ(offered.load(), 0);
  EXPECT_EQ(links(), 0u);
}

}  // namespace
}  // namespace corvella::peer
