// Two PCs as two processes on the loopback, each with its own home and
// data folder: the guest dials the host's LAN server, both list the link
// online over the LAN, and each answers the other's requests.

#include "peer/invite.hpp"
#include "peer/peer_node.hpp"
#include "peer/peer_state.hpp"

#include "ssh/peers.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <sys/stat.h>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using corvella::testing::eventually;
using corvella::testing::TempDir;
using corvella::ssh::testing::read_text;
using corvella::ssh::testing::sh;
using corvella::ssh::testing::write_text;
using testing::kLink;
using testing::Node;
using testing::write_records;

// The host runs first because the guest's record needs the port and fp that the running LAN server
// hands out. Both records name the same link and share one key pair: the host's record holds the
// public half and the guest's key file the private one.
TEST(PeerNodes, TwoProcessesLinkOverTheLanAndAnswerEachOthersRequests) {
  TempDir root("corvella-peer-nodes");
  Node host(root.path() / "host", "host"), guest(root.path() / "guest", "guest");
  const fs::path key = root.path() / "link_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));

  // The leadSid must match the sid given to add_pane below, since the guest is later expected to
  // list a pane ending in lead-1.
  write_records(host, json::object{{"linkId", kLink}, {"role", "host"}, {"state", "linked"}, {"name", "Guest PC"},
                                   {"myName", "Host PC"}, {"leadSid", "lead-1"}, {"leadBound", true},
                                   {"guestPub", read_text(key.string() + ".pub")}});
  host.start();
  host.command({{"cmd", "add_pane"}, {"sid", "lead-1"}, {"name", "build"}});
  // A kept host link starts the LAN server.
  json::value lan;
  // The lan answer is null until the server has something to report, so it is polled. The
  // assignment inside the check leaves the last answer in `lan`, from which the guest's record is
  // filled.
  ASSERT_TRUE(eventually([&] { return (lan = host.command({{"cmd", "lan"}}).at("answer")).is_object(); }));

  // Key and record are in place before the guest starts, because its start-up pass reads
  // peers.json and the link then needs its key.
  fs::create_directories(guest.data_dir() / "peer-keys");
  ::chmod((guest.data_dir() / "peer-keys").c_str(), 0700);
  const fs::path key_file = guest.data_dir() / "peer-keys" / (std::string(kLink) + ".key");
  write_text(key_file, read_text(key));
  ::chmod(key_file.c_str(), 0600);
  write_records(guest, json::object{{"linkId", kLink}, {"role", "guest"}, {"state", "linked"}, {"name", "Host PC"},
                                    {"myName", "Guest PC"}, {"lanAddr", "127.0.0.1"}, {"lanPort", lan.at("port")},
                                    {"lanFp", lan.at("fp")}});
  guest.start();

  // This passes only when the status is online and the route is lan, so a link that came up by
  // another way would not do.
  EXPECT_TRUE(eventually([&] { return guest.online_over_lan(); })) << json::serialize(guest.entry());
  EXPECT_TRUE(eventually([&] { return host.online_over_lan(); })) << json::serialize(host.entry());

  // The other node echoes the whole letter, and the request sits in it under req, so the number
  // sent is found at echo.req.n.
  auto from_guest = guest.command({{"cmd", "ask"}, {"link", kLink}, {"req", json::object{{"op", "ping"}, {"n", 1}}}});
  ASSERT_TRUE(from_guest.contains("answer")) << json::serialize(from_guest);
  EXPECT_EQ(from_guest.at("answer").at("by"), "host");
  EXPECT_EQ(from_guest.at("answer").at("echo").at("req").at("n"), 1);
  auto from_host = host.command({{"cmd", "ask"}, {"link", kLink}, {"req", json::object{{"op", "ping"}, {"n", 2}}}});
  ASSERT_TRUE(from_host.contains("answer")) << json::serialize(from_host);
  EXPECT_EQ(from_host.at("answer").at("by"), "guest");
  // The host's lead tab is a pane of the guest's coordination state.
  EXPECT_TRUE(eventually([&] {
    // With the link id used here the pane is called peer:0f1e2d3c4b5a:lead-1.
    const auto panes = guest.command({{"cmd", "panes"}}).at("answer").as_array();
    return std::find(panes.begin(), panes.end(), json::value("peer:" + std::string(kLink) + ":lead-1")) != panes.end();
  }));
  // Each side learned the other's version from its presence.
  EXPECT_TRUE(eventually([&] { return guest.entry().at("version") == "host-version"; }));
  EXPECT_TRUE(eventually([&] { return host.entry().at("version") == "guest-version"; }));

  // The host goes away: a guest without a mailbox server cannot find it.
  host.stop();
  // stop() has waited for the host process to end, so from here on the guest's own view is all
  // that still has to change.
  EXPECT_TRUE(eventually([&] {
    auto e = guest.entry();
    return e.is_object() && e.at("status") == "offline" && e.at("error") == "peer.err.lanNotFound";
  })) << json::serialize(guest.entry());
}

// The invite passes through both command lines: the guest joins with a code, the host is asked and
// allows it, and only then does the guest get its result. The link is then removed from the
// guest's side and has to vanish from the host too.
TEST(PeerNodes, AGuestJoinsOverTheLanOnceTheHostAllowsAndItsDisconnectEndsTheLinkOnBoth) {
  TempDir root("corvella-peer-join");
  Node host(root.path() / "host", "host"), guest(root.path() / "guest", "guest");
  const fs::path key = root.path() / "invite_key";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));
  const std::string link = "1a2b3c4d5e6f";
  // The time is in seconds, ten minutes ahead, and the same value goes into the host's record and
  // the invite.
  const std::uint64_t until = now_seconds() + 600;
  write_records(host, json::object{{"linkId", link}, {"role", "host"}, {"state", "inviting"}, {"myName", "Host PC"},
                                   {"leadName", "build"}, {"until", until},
                                   {"invitePub", read_text(key.string() + ".pub")}});
  host.start();
  json::value lan;
  ASSERT_TRUE(eventually([&] { return (lan = host.command({{"cmd", "lan"}}).at("answer")).is_object(); }));

  // The invite carries the private key whose public half is in the host's record, along with the
  // address, port and fp of the running LAN server.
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
  // peer_join answers before the host has decided, since the allowing command is sent only further
  // down. Its emoji are kept to compare with those the host is shown.
  auto joined = guest.command({{"cmd", "peer_join"}, {"args", {{"code", encode_invite(invite)}, {"pcName", "Laptop"}}}});
  ASSERT_TRUE(joined.contains("answer")) << json::serialize(joined);
  const json::value pictures = joined.at("answer").at("emoji");

  auto ask = host.event("peer-join-ask");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->at("guestName"), "Laptop");
  EXPECT_EQ(ask->at("emoji"), pictures);
  // The host sends back the same pictures that its question showed.
  auto allowed = host.command(
      {{"cmd", "peer_join_answer"}, {"args", {{"linkId", link}, {"allow", true}, {"emoji", pictures}}}});
  ASSERT_TRUE(allowed.contains("answer")) << json::serialize(allowed);

  auto result = guest.event("peer-join-result");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), true) << json::serialize(*result);
  auto open = guest.event("peer-open-helper");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->at("hostName"), "Host PC");
  EXPECT_TRUE(eventually([&] { return guest.online_over("lan", link); })) << json::serialize(guest.entry(link));
  EXPECT_TRUE(eventually([&] { return host.online_over("lan", link); })) << json::serialize(host.entry(link));

  auto removed = guest.command({{"cmd", "peer_remove"}, {"args", {{"linkId", link}}}});
  ASSERT_TRUE(removed.contains("answer")) << json::serialize(removed);
  // The guest's own entry must be gone as soon as the command has answered, so it is looked up
  // once. The host hears of the removal from the other process and is polled.
  EXPECT_TRUE(guest.entry(link).is_null());
  EXPECT_TRUE(eventually([&] { return host.entry(link).is_null(); }));
  // Neither PC keeps the link on disk.
  EXPECT_EQ(read_text(guest.data_dir() / "peers.json").find(link), std::string::npos);
  EXPECT_TRUE(eventually([&] { return read_text(host.data_dir() / "peers.json").find(link) == std::string::npos; }));
}

}  // namespace
}  // namespace corvella::peer
