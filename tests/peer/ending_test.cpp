// Ending links: the link goes from this PC whatever the server does, and
// server work that failed is written down for later; only an open invite
// is withdrawn; a new join retires only links long silent.

#include "peer/ending.hpp"
#include "peer/join_answer.hpp"

#include "peer/errors.hpp"
#include "peer/keys.hpp"
#include "peer/owed.hpp"
#include "peer/owed_work.hpp"
#include "peer/recording_events.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/mbox_commands.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;
using corvella::testing::TempDir;
using testing::RecordingEvents;

LinkCfg link_of(const std::string& id, const std::string& role, const std::string& link_state) {
  LinkCfg cfg;
  cfg.linkId = id;
  cfg.role = role;
  cfg.state = link_state;
  cfg.name = "Other";
  return cfg;
}

class Ending : public ::testing::Test {
 protected:
  Ending() {
    auto servers = std::make_shared<MailboxServers>();
    servers->reach.server_params = [](std::string_view) -> std::expected<config::ConnectParams, std::string> {
      return std::unexpected(std::string("server not found"));
    };
    servers->owed = std::make_shared<OwedCleanups>(dir.path() / "peers-cleanup.json");
    owed = servers->owed;
    leaves = std::make_shared<OwedLeaves>(dir.path() / "peers-leave.json");
    state = std::make_shared<PeerState>(PeerDeps{.events = &events,
                                                 .io = rt.executor(),
                                                 .blocking = rt.executor(),
                                                 .peers_file = dir.path() / "peers.json",
                                                 .delete_key = [](const std::string&) {},
                                                 .servers = servers,
                                                 .leaves = leaves});
    state->loaded = true;
  }
  ~Ending() override {
    state->stop_all();
    rt.stop();
  }
  void put(const LinkCfg& cfg) {
    state->links.with([&](auto& t) { t.insert_or_assign(cfg.linkId, new_link_entry(cfg)); });
  }
  std::expected<void, std::string> remove(const std::string& id) { return rt.run(peer_remove_body(state, id)); }

  TempDir dir;
  RecordingEvents events;
  Runtime rt;
  std::shared_ptr<OwedCleanups> owed;
  std::shared_ptr<OwedLeaves> leaves;
  std::shared_ptr<PeerState> state;
};

TEST_F(Ending, ALinkThatNeedsNoServerEndsWithNothingOwed) {
  put(link_of("hostlan00001", "host", "linked"));
  LinkCfg guest = link_of("guestlan0001", "guest", "linked");
  put(guest);
  EXPECT_TRUE(remove("hostlan00001"));
  EXPECT_TRUE(remove("guestlan0001"));
  EXPECT_FALSE(link_cfg_of(state, "hostlan00001"));
  EXPECT_FALSE(link_cfg_of(state, "guestlan0001"));
  EXPECT_TRUE(owed->read().empty());
  EXPECT_TRUE(leaves->read().empty());
  EXPECT_EQ(remove("hostlan00001").error(), "peer.err.noLinkThat");
  EXPECT_EQ(rt.run(peer_remove_body(nullptr, "x")).error(), "peer link not started");
}

TEST_F(Ending, AHostsFailedRemoveIsOwedAndReportedWhileTheLinkIsGone) {
  LinkCfg cfg = link_of("hostsrv00001", "host", "linked");
  cfg.serverId = "srv-1";
  put(cfg);
  EXPECT_EQ(remove(cfg.linkId).error(), "peer.err.cleanupFail|server not found");
  EXPECT_FALSE(link_cfg_of(state, cfg.linkId));
  EXPECT_EQ(owed->read(), (std::vector<Owed>{{"srv-1", "hostsrv00001"}}));
}

TEST_F(Ending, AGuestsFailedLeaveIsOwedWithItsKeyKept) {
  LinkCfg cfg = link_of(new_link_id(), "guest", "linked");
  cfg.addr = "127.0.0.1";
  cfg.port = free_port();
  cfg.user = "box";
  cfg.hostFps = {"SHA256:x"};
  put(cfg);
  ASSERT_TRUE(save_link_key(cfg.linkId, "not a key\n"));
  EXPECT_TRUE(remove(cfg.linkId));
  EXPECT_FALSE(link_cfg_of(state, cfg.linkId));
  const auto owed_leaves = leaves->read();
  ASSERT_EQ(owed_leaves.size(), 1u);
  EXPECT_EQ(owed_leaves[0].link, cfg.linkId);
  EXPECT_EQ(owed_leaves[0].addr, "127.0.0.1");
  EXPECT_EQ(owed_leaves[0].port, cfg.port);
  EXPECT_EQ(owed_leaves[0].hostFps, cfg.hostFps);
  EXPECT_GT(owed_leaves[0].since, 0u);
  EXPECT_EQ(load_link_key(cfg.linkId), std::optional<std::string>("not a key\n"));
  delete_link_key(cfg.linkId);

  // Without a key there is nothing to leave with: nothing is tried or owed.
  LinkCfg keyless = cfg;
  keyless.linkId = new_link_id();
  put(keyless);
  EXPECT_TRUE(remove(keyless.linkId));
  EXPECT_EQ(leaves->read().size(), 1u);
}

// A server that turns the link's key down may have dropped the link, or may
// refuse every key for a reason of its own (an authorized_keys file others
// may write, under StrictModes) while it still holds the link's key line
// and box: a refusal alone cannot tell the two apart, so the leave stays
// owed, with its key, until the server answers it.
TEST_F(Ending, AGuestsLeaveThatTheServerRefusesStaysOwedWithItsKeyUntilTheServerAnswersIt) {
  const fs::path key = dir.path() / "link_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C link -f " + key.string()));
  Sshd server(SshdOptions{.password_auth = false, .kbdint_auth = false});
  const std::string line = "command=\"echo OK\",restrict " + read_text(key.string() + ".pub");
  // The server holds the link's line, yet turns its key down.
  write_text(server.authorized_keys(), "from=\"192.0.2.1\"," + line);
  LinkCfg cfg = link_of(new_link_id(), "guest", "linked");
  cfg.addr = "127.0.0.1";
  cfg.port = server.port();
  cfg.user = kTestUser;
  cfg.hostFps = {server.fingerprint()};
  put(cfg);
  ASSERT_TRUE(save_link_key(cfg.linkId, read_text(key)));

  EXPECT_TRUE(remove(cfg.linkId));
  EXPECT_FALSE(link_cfg_of(state, cfg.linkId));
  ASSERT_EQ(leaves->read().size(), 1u);
  EXPECT_EQ(leaves->read()[0].link, cfg.linkId);
  EXPECT_EQ(load_link_key(cfg.linkId), std::optional<std::string>(read_text(key)));

  // Still refused: the next try keeps both.
  rt.run(retry_owed_leaves_pass(rt.executor(), leaves, now_seconds()));
  EXPECT_EQ(leaves->read().size(), 1u);
  EXPECT_TRUE(load_link_key(cfg.linkId));

  // Mended: the server runs the leave, and the entry and the key go.
  write_text(server.authorized_keys(), line);
  rt.run(retry_owed_leaves_pass(rt.executor(), leaves, now_seconds()));
  EXPECT_TRUE(leaves->read().empty());
  EXPECT_FALSE(load_link_key(cfg.linkId));
}

TEST_F(Ending, OnlyAnOpenInviteIsWithdrawn) {
  put(link_of("linked000001", "host", "linked"));
  put(link_of("asguest00001", "guest", "inviting"));
  put(link_of("inviting0001", "host", "inviting"));
  EXPECT_EQ(rt.run(peer_cancel_invite_body(state, "linked000001")).error(), "peer.err.noInvite");
  EXPECT_EQ(rt.run(peer_cancel_invite_body(state, "asguest00001")).error(), "peer.err.noInvite");
  EXPECT_EQ(rt.run(peer_cancel_invite_body(state, "nosuch000001")).error(), "peer.err.noInvite");
  EXPECT_TRUE(link_cfg_of(state, "linked000001"));
  EXPECT_TRUE(rt.run(peer_cancel_invite_body(state, "inviting0001")));
  EXPECT_FALSE(link_cfg_of(state, "inviting0001"));
}

TEST_F(Ending, ADeniedLinksFailedRemoveIsOwedAndTheLinkDroppedAllTheSame) {
  LinkCfg cfg = link_of("denied000001", "host", "inviting");
  cfg.serverId = "srv-2";
  put(cfg);
  EndingTimings quick;
  quick.denied = std::chrono::milliseconds(1);
  rt.run(remove_link_later(state, cfg.linkId, cfg.serverId, quick));
  EXPECT_FALSE(link_cfg_of(state, cfg.linkId));
  EXPECT_EQ(owed->read(), (std::vector<Owed>{{"srv-2", "denied000001"}}));
}

TEST_F(Ending, ARefusedHelperLinksMailboxIsRemovedEvenWhenTheOtherPcIsGone) {
  // The link the request would go over is not there: the request fails at once.
  rt.run(cancel_more_link(state, "gone00000001", "newlink00001", "srv-3"));
  EXPECT_EQ(owed->read(), (std::vector<Owed>{{"srv-3", "newlink00001"}}));
  rt.run(cancel_more_link(state, "gone00000001", "newlink00002", ""));
  EXPECT_EQ(owed->read().size(), 1u);
}

TEST(StaleLinks, OnlyQuietHostLinksOfTheSamePcLongSilentAreRetired) {
  constexpr std::uint64_t day = 24ull * 3600 * 1000;
  const std::uint64_t now = 100 * day;
  const std::uint64_t started = now - 30 * day;
  std::unordered_map<std::string, Link> table;
  auto add = [&](const std::string& id, const std::string& role, const std::string& name, const std::string& status,
                 std::uint64_t last_seen, const std::string& server = "") {
    LinkCfg cfg = link_of(id, role, "linked");
    cfg.name = name;
    cfg.serverId = server;
    Link link = new_link_entry(cfg);
    link.status = status;
    link.lastSeen = last_seen;
    table.insert_or_assign(id, std::move(link));
  };
  add("new", "host", "PC", "connecting", now);
  add("week-old", "host", "PC", "offline", now - 8 * day, "srv");
  add("slept", "host", "PC", "offline", now - 11 * 60 * 1000);       // a laptop that slept keeps its link
  add("online-old", "host", "PC", "online", now - 8 * day);           // heard from: not stale
  add("other-name", "host", "Desk", "offline", now - 8 * day);
  add("guest-role", "guest", "PC", "offline", now - 8 * day);
  add("never-seen", "host", "PC", "offline", 0);                      // silent since this start
  add("future", "host", "PC", "offline", now + day);
  auto stale = stale_links_of_same_pc(table, "new", "PC", now, started);
  std::sort(stale.begin(), stale.end());
  EXPECT_EQ(stale, (std::vector<std::pair<std::string, std::string>>{{"never-seen", ""}, {"week-old", "srv"}}));
  // Silence counts from this program's start when that is later.
  EXPECT_TRUE(stale_links_of_same_pc(table, "new", "PC", now, now - 2 * day).empty());
}

}  // namespace
}  // namespace corvella::peer
