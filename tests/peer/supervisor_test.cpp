// Two PCs' link tables in one process, linked over the loopback: the
// guest's supervisor dials the host's LAN server, both show the link online
// over the LAN, and requests are answered both ways. Without a road the
// guest shows why and keeps trying.

#include "peer/transport/supervisor.hpp"

#include "peer/keys.hpp"
#include "peer/remote/presence.hpp"
#include "peer/recording_events.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/letters.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
using namespace corvella::ssh::testing;
using corvella::testing::eventually;
using corvella::testing::TempDir;
using testing::RecordingEvents;

// Both sides use this one id: it is the entry's key in each PC's link table and the name the
// private key is saved and deleted under. The event check in the first test spells it out again as
// a literal, so the two must change together.
constexpr const char* kLink = "a1b2c3d4e5f6";

// The name in `who` comes back as "by" in each answer and as the start of the version, "host-1.0"
// or "guest-1.0", which is how the tests tell the sides apart. Only a pointer to `events` is kept,
// so it must outlive the state.
std::shared_ptr<PeerState> make_pc(Runtime& rt, RecordingEvents& events, const fs::path& file,
                                   const std::string& who) {
  SupervisorSettings settings;
  return std::make_shared<PeerState>(PeerDeps{
      .events = &events,
      .io = rt.executor(),
      .blocking = rt.executor(),
      .peers_file = file,
      .supervisor = make_link_supervisor(std::move(settings)),
      .handle_request = [who](std::shared_ptr<PeerState>, std::string, Letter letter)
          -> boost::asio::awaitable<boost::json::value> {
        // The coroutine reads `who` from the lambda's capture, so the stored handler must live
        // until the answer is made. Echoing the whole letter lets a test see how its request was
        // wrapped: the body sent arrives under "req".
        co_return boost::json::object{{"ok", true}, {"by", who}, {"echo", letter}};
      },
      .delete_key = [](const std::string&) {},
      .version = who + "-1.0"});
}

class Supervisors : public ::testing::Test {
 protected:
  Supervisors()
      : host(make_pc(rt, host_events, dir.path() / "host.json", "host")),
        guest(make_pc(rt, guest_events, dir.path() / "guest.json", "guest")) {}
  // The links are stopped while the runtime can still run their work, and the runtime only after
  // them. This also runs when an ASSERT ends a test early, so `server` may be null and the key may
  // never have been saved.
  ~Supervisors() override {
    if (server) server->stop();
    host->stop_all();
    guest->stop_all();
    rt.stop();
    delete_link_key(kLink);
  }

  // Returns a copy taken through the table's `with`, so a waiting test must call it again on each
  // try. `at` throws for an absent link, so the entry has to be in the table first.
  Link link(const std::shared_ptr<PeerState>& pc) {
    return pc->links.with([&](auto& t) { return t.at(kLink); });
  }

  // Members are built in this order and destroyed in reverse: the two PCs take their file paths,
  // events and executor from the members above them.
  TempDir dir;
  RecordingEvents host_events, guest_events;
  Runtime rt;
  std::shared_ptr<PeerState> host, guest;
  std::shared_ptr<LanServer> server;
};

TEST_F(Supervisors, TheGuestDialsTheHostsLanAndBothSidesAnswerRequests) {
  const fs::path key = dir.path() / "link_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C link -f " + key.string()));
  ASSERT_TRUE(save_link_key(kLink, read_text(key)).has_value());

  LinkCfg host_cfg;
  host_cfg.linkId = kLink;
  host_cfg.role = "host";
  host_cfg.state = "linked";
  // The host gets only the public half; the private half was saved under the link id above.
  host_cfg.guestPub = read_text(key.string() + ".pub");
  start_link(host_cfg, host);
  // A host link without a server waits for the guest's call and says nothing more.
  EXPECT_TRUE(eventually([&] { return link(host).status == "offline"; }));
  EXPECT_EQ(link(host).error, "");

  LanSettings settings;
  settings.bind_address = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the guest's port has to be read back from
  // `lanInfo` once `listen` has finished.
  settings.port = 0;
  server = LanServer::create(rt.executor(), settings);
  rt.run(server->listen(host));
  const LanInfo info = *host->lanInfo.copy();

  LinkCfg guest_cfg;
  guest_cfg.linkId = kLink;
  guest_cfg.role = "guest";
  guest_cfg.state = "linked";
  guest_cfg.lanAddr = "127.0.0.1";
  guest_cfg.lanPort = info.port;
  guest_cfg.lanFp = info.fp;
  start_link(guest_cfg, guest);

  for (const auto& pc : {host, guest}) {
    EXPECT_TRUE(eventually([&] { return link(pc).status == "online" && link(pc).route == "lan"; }))
        << link(pc).status << " " << link(pc).error;
  }
  // Each side told the other its version, and the guest, whose helper tab
  // is not open, asked its window for it.
  EXPECT_TRUE(eventually([&] { return link(guest).version == "host-1.0" && link(host).version == "guest-1.0"; }));
  // Kept in a local so that both iterators come from the same list.
  const auto asked = guest_events.seen();
  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const std::string& e) {
    return e.starts_with("peer-open-helper ") && e.find(R"("linkId":"a1b2c3d4e5f6")") != std::string::npos;
  }));

  auto from_guest = rt.run(request_on_link(guest, kLink, boost::json::parse(R"({"op":"ping","n":1})"), 60));
  ASSERT_TRUE(from_guest.has_value()) << from_guest.error();
  EXPECT_EQ(from_guest->at("by"), "host");
  EXPECT_EQ(from_guest->at("echo").at("req").at("n"), 1);
  // The host was given no address for the guest, so this request has to travel over the connection
  // the guest dialled.
  auto from_host = rt.run(request_on_link(host, kLink, boost::json::parse(R"({"op":"ping","n":2})"), 60));
  ASSERT_TRUE(from_host.has_value()) << from_host.error();
  EXPECT_EQ(from_host->at("by"), "guest");

  // The host's server goes away: the guest, without a server of its own, cannot find it.
  server->stop();
  EXPECT_TRUE(eventually([&] { return link(guest).status == "offline"; }));
  EXPECT_EQ(link(guest).error, "peer.err.lanNotFound");
}

// With no address, port or fingerprint set, the guest ends offline with an error, unlike a host
// without a server, whose error stays empty.
TEST_F(Supervisors, AGuestWithNoRoadShowsItCannotFindTheHost) {
  LinkCfg guest_cfg;
  guest_cfg.linkId = kLink;
  guest_cfg.role = "guest";
  guest_cfg.state = "linked";
  start_link(guest_cfg, guest);
  EXPECT_TRUE(eventually([&] { return link(guest).status == "offline"; }));
  EXPECT_EQ(link(guest).error, "peer.err.lanNotFound");
}

}  // namespace
}  // namespace corvella::peer

namespace corvella::peer {
namespace {

TEST_F(Supervisors, AGuestWithoutItsHelperTabAsksItsWindowOnceWhilePresenceGoesOnBeingSent) {
  LinkCfg cfg;
  cfg.linkId = kLink;
  cfg.role = "guest";
  cfg.state = "linked";
  cfg.name = "Main PC";
  cfg.leadName = "build";
  auto [letters_in, letters] = make_queue<Letter>();
  Link entry = new_link_entry(cfg);
  // The entry is put in by hand instead of through `start_link`, so no supervisor is started to
  // drain the queue and the test reads the letters itself.
  entry.outbox = std::move(letters_in);
  guest->links.with([&](auto& t) { t.insert_or_assign(kLink, std::move(entry)); });

  rt.run(send_presence(guest, kLink));
  rt.run(send_presence(guest, kLink));
  int asks = 0;
  for (const auto& e : guest_events.seen())
    if (e.starts_with("peer-open-helper ")) {
      ++asks;
      EXPECT_NE(e.find(R"("hostName":"Main PC")"), std::string::npos) << e;
      EXPECT_NE(e.find(R"("name":"도우미")"), std::string::npos) << e;
    }
  EXPECT_EQ(asks, 1);
  for (int i = 0; i < 2; ++i) {
    // `try_receive` does not wait; both sends have already run to their end, so two letters must
    // be queued against the single ask counted above.
    auto letter = letters.try_receive();
    ASSERT_TRUE(letter.has_value());
    EXPECT_EQ(letter->at("k"), "presence");
    EXPECT_EQ(letter->at("panes"), boost::json::array{});
    EXPECT_EQ(letter->at("ver"), "guest-1.0");
    EXPECT_FALSE(letter->as_object().contains("lan")) << "only the inviting PC tells where its server is";
  }
}

}  // namespace
}  // namespace corvella::peer
