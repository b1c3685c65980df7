// Joining a link: the guest's checks of a pasted code, its choice of road
// and what a welcome leaves on disk, and the whole join against the host's
// LAN server in one process, answered by the host's allowance or denial.

#include "peer/join.hpp"
#include "peer/join_answer.hpp"

#include "common/unicode.hpp"
#include "peer/briefing.hpp"
#include "peer/errors.hpp"
#include "peer/identity.hpp"
#include "peer/keys.hpp"
#include "peer/recording_events.hpp"
#include "peer/ending.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/letters.hpp"
#include "peer/transport/supervisor.hpp"
#include "ssh/peers.hpp"
#include "ssh/runtime.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <sys/stat.h>

namespace corvella::peer {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace corvella::ssh::testing;
using corvella::testing::eventually;
using corvella::testing::TempDir;
using testing::RecordingEvents;

TEST(JoinPcName, TrimmedAndCutToFortyCharactersElseThisPcsOwn) {
  EXPECT_EQ(join_pc_name("   \t ", "Desk"), "Desk");
  EXPECT_EQ(join_pc_name("", "Desk"), "Desk");
  EXPECT_EQ(join_pc_name("  Laptop: 2 ", "Desk"), "Laptop: 2");
  EXPECT_EQ(join_pc_name(std::string(50, 'x'), "Desk"), std::string(40, 'x'));
  // Characters, not bytes: forty of a three-byte letter stay whole.
  std::string korean;
  for (int i = 0; i < 45; ++i) korean += "가";
  EXPECT_EQ(join_pc_name(korean, "Desk"), korean.substr(0, 40 * 3));
}

Invite sample_invite() {
  Invite inv;
  inv.l = "0a1b2c3d4e5f";
  inv.a = "mail.example";
  inv.p = 2222;
  inv.u = "box";
  inv.hk = {"SHA256:one", "SHA256:two"};
  inv.n = "Desk";
  inv.ld = "build";
  inv.e = 1000;
  inv.m = true;
  inv.sn = "Mail";
  inv.la = "192.168.1.5";
  inv.lp = 4455;
  inv.lf = "SHA256:lan";
  return inv;
}

TEST(JoinedLink, TheWelcomeNamesTheHelperAndMayOverrideTheMouse) {
  const Invite inv = sample_invite();
  const LinkCfg cfg = joined_link(inv, "Laptop", json::parse(R"({"k":"welcome","helper":" Helper 1 ","mouse":false})"), 77);
  EXPECT_EQ(cfg.linkId, inv.l);
  EXPECT_EQ(cfg.role, "guest");
  EXPECT_EQ(cfg.state, "linked");
  EXPECT_EQ(cfg.name, "Desk");
  EXPECT_EQ(cfg.myName, "Laptop");
  EXPECT_EQ(cfg.serverId, "");
  EXPECT_EQ(cfg.serverName, "Mail");
  EXPECT_EQ(cfg.addr, "mail.example");
  EXPECT_EQ(cfg.port, 2222);
  EXPECT_EQ(cfg.user, "box");
  EXPECT_EQ(cfg.hostFps, inv.hk);
  EXPECT_EQ(cfg.leadName, "build");
  EXPECT_EQ(cfg.helperName, "Helper 1");
  EXPECT_FALSE(cfg.mouse);
  EXPECT_EQ(cfg.until, 0u);
  EXPECT_EQ(cfg.lanAddr, "192.168.1.5");
  EXPECT_EQ(cfg.lanPort, 4455);
  EXPECT_EQ(cfg.lanFp, "SHA256:lan");
  EXPECT_EQ(cfg.created, 77u);
  EXPECT_TRUE(cfg.guestPub.empty() && cfg.invitePub.empty() && cfg.parent.empty());

  struct Case {
    const char* welcome;
    std::string helper;
    bool mouse;
  } cases[] = {
      {R"({"k":"welcome"})", "도우미", true},
      {R"({"k":"welcome","helper":"\u0001\u0002","mouse":"yes"})", "도우미", true},
      {R"({"k":"welcome","helper":7,"mouse":null})", "도우미", true},
      {R"({"k":"welcome","helper":"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh"})",
       "abcdefghijklmnopqrstuvwxyzabcdefghijklmn", true},
  };
  for (const auto& c : cases) {
    const LinkCfg got = joined_link(inv, "Laptop", json::parse(c.welcome), 1);
    EXPECT_EQ(got.helperName, c.helper) << c.welcome;
    EXPECT_EQ(got.mouse, c.mouse) << c.welcome;
  }
  Invite unnamed = inv;
  unnamed.n.clear();
  EXPECT_EQ(joined_link(unnamed, "Laptop", json::parse(R"({"k":"welcome"})"), 1).name, "메인 PC");
}

TEST(JoinWatchLines, OnlyAnAnswerOrAnErrorEndsTheWatch) {
  auto answer = read_join_watch_line(R"(L 000000000012 {"k":"welcome","helper":"h"})");
  ASSERT_TRUE(answer.answer);
  EXPECT_EQ(answer.seq, "000000000012");
  EXPECT_FALSE(answer.error);
  // A carriage return before the line feed is white space to the reader.
  EXPECT_TRUE(read_join_watch_line("L 3 {\"k\":\"deny\"}\r").answer);

  for (const char* ignored : {"V 1", "H", "", "L 5 {\"k\":\"presence\"}", "L 5", "L 5 not json", "L {\"k\":\"deny\"}",
                              "X E nothing"}) {
    auto read = read_join_watch_line(ignored);
    EXPECT_FALSE(read.answer) << ignored;
    EXPECT_FALSE(read.error) << ignored;
  }
  EXPECT_EQ(read_join_watch_line("E invite expired").error, "peer.err.inviteExpiredShort");
  EXPECT_EQ(read_join_watch_line("E link removed").error, "peer.err.serverMbox|link removed");
  EXPECT_EQ(read_join_watch_line("E no such link").error, "peer.err.serverMbox|no such link");
}

TEST(JoinAnswers, OnlyAWelcomeOrADenyIsAnAnswer) {
  EXPECT_TRUE(is_join_answer(json::parse(R"({"k":"welcome"})")));
  EXPECT_TRUE(is_join_answer(json::parse(R"({"k":"deny"})")));
  EXPECT_FALSE(is_join_answer(json::parse(R"({"k":"presence"})")));
  EXPECT_FALSE(is_join_answer(json::parse(R"({"k":1})")));
  EXPECT_FALSE(is_join_answer(json::parse(R"(["welcome"])")));
}

// A guest PC's state with roads that record what was tried and answer as told.
class GuestJoin : public ::testing::Test {
 protected:
  GuestJoin() {
    state = std::make_shared<PeerState>(PeerDeps{.events = &events,
                                                 .io = rt.executor(),
                                                 .blocking = rt.executor(),
                                                 .peers_file = dir.path() / "peers.json",
                                                 .delete_key = [](const std::string&) {}});
    state->loaded = true;
  }
  ~GuestJoin() override {
    state->stop_all();
    rt.stop();
  }

  JoinRoads roads(std::optional<JoinAnswer> lan, std::optional<JoinAnswer> mailbox) {
    auto answer = [this](std::string road, std::optional<JoinAnswer> given) {
      return
          [this, road, given](Invite, Letter letter, Instant deadline) -> boost::asio::awaitable<JoinAnswer> {
            {
              std::lock_guard lock(mu);
              tried.push_back(road);
              letters.push_back(letter);
              deadlines.push_back(deadline);
            }
            co_return given.value_or(JoinAnswer(std::unexpected(std::string("not offered"))));
          };
    };
    return {answer("lan", std::move(lan)), answer("mailbox", std::move(mailbox))};
  }
  std::vector<std::string> tried_roads() {
    std::lock_guard lock(mu);
    return tried;
  }
  // The one join result event's payload.
  json::object result() {
    json::object got;
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : events.seen())
        if (e.starts_with("peer-join-result ")) {
          got = json::parse(e.substr(17)).as_object();
          return true;
        }
      return false;
    }));
    return got;
  }

  TempDir dir;
  RecordingEvents events;
  Runtime rt;
  std::shared_ptr<PeerState> state;
  std::mutex mu;
  std::vector<std::string> tried;
  std::vector<Letter> letters;
  std::vector<Instant> deadlines;
};

TEST_F(GuestJoin, TheCodeIsCheckedBeforeAnyRoadIsTried) {
  Invite inv = sample_invite();
  inv.l = new_link_id();
  inv.e = 1000;
  EXPECT_EQ(peer_join_body(nullptr, encode_invite(inv), "", roads({}, {})).error(), "peer link not started");
  EXPECT_EQ(peer_join_body(state, "hello", "", roads({}, {})).error(), "peer.err.notInvite");
  LinkCfg mine;
  mine.linkId = inv.l;
  mine.role = "host";
  mine.state = "inviting";
  state->links.with([&](auto& t) { t.insert_or_assign(inv.l, new_link_entry(mine)); });
  EXPECT_EQ(peer_join_body(state, encode_invite(inv), "", roads({}, {})).error(), "peer.err.alreadyJoined");
  EXPECT_TRUE(tried_roads().empty());
  EXPECT_TRUE(events.seen().empty());
}

// The invite's expiry is the inviting PC's time; this PC's clock may be
// hours away from it either way. The join is tried and waits its hour, and
// whether the invite is spent is the inviting side's answer.
TEST_F(GuestJoin, AnInviteIsTriedWhateverThisPcsClockSaysAndTheHostSaysIfItIsSpent) {
  const std::int64_t skews[] = {-7200, -601, -1, 0, 599, 7200};
  const JoinAnswer refused(std::unexpected(std::string("peer.err.inviteExpiredShort")));
  for (const std::int64_t skew : skews) {
    SCOPED_TRACE("expiry " + std::to_string(skew) + " s from this PC's now");
    Invite inv = sample_invite();
    inv.l = new_link_id();
    inv.a = "srv";
    inv.lp = 0;
    inv.e = static_cast<std::uint64_t>(static_cast<std::int64_t>(now_seconds()) + skew);
    events.clear();
    const std::size_t before = tried_roads().size();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer_join_body(state, encode_invite(inv), "Laptop", roads(std::nullopt, refused)));
    EXPECT_EQ(result().at("error"), "peer.err.inviteExpiredShort");
    std::lock_guard lock(mu);
    ASSERT_EQ(tried.size(), before + 1);
    EXPECT_EQ(tried.back(), "mailbox");
    EXPECT_GE(deadlines.back(), asked + kJoinWait);
  }
}

// Every way the LAN road can end without an answer, with and without a
// mailbox to fall back on: only a road that never reached the main PC
// reads as not found; the main PC's refusal of the one-time key says the
// invite was used; a mailbox, when there is one, has the last word.
TEST_F(GuestJoin, ALanRoadThatReachedTheMainPcSaysWhyItRefused) {
  const std::string ends[] = {"peer.err.unreachable|10.0.0.9:4000",
                              "peer.err.connectFail|10.0.0.9:4000",
                              "peer.err.hostKeyChanged",
                              "peer.err.keyUnreadable",
                              "peer.err.authError|Socket error: disconnected",
                              "peer.err.keyRefused",
                              "peer.err.channel|refused",
                              "peer.err.hostLost",
                              "no answer"};
  const JoinAnswer mailbox_used(std::unexpected(std::string("peer.err.inviteUsed")));
  for (const std::string& end : ends) {
    for (const bool mailbox : {false, true}) {
      SCOPED_TRACE(end + (mailbox ? " with a mailbox" : ""));
      Invite inv = sample_invite();
      inv.l = new_link_id();
      inv.la = "127.0.0.1";
      inv.lp = 1;
      inv.a = mailbox ? "srv" : "";
      inv.e = now_seconds() + 600;
      events.clear();
      const JoinAnswer lan = std::unexpected(end);
      ASSERT_TRUE(peer_join_body(state, encode_invite(inv), "Laptop", roads(lan, mailbox_used)));
      const json::object got = result();
      const std::string want = mailbox                        ? "peer.err.inviteUsed"
                               : end == "peer.err.keyRefused" ? "peer.err.inviteUsed"
                                                              : "peer.err.lanNotFoundFw|" + end;
      EXPECT_EQ(got.at("error"), json::string_view(want));
    }
  }
}

TEST_F(GuestJoin, TheRoadIsChosenByWhatTheInviteOffers) {
  const JoinAnswer welcome(json::parse(R"({"k":"welcome"})"));
  const JoinAnswer lan_fails(std::unexpected(std::string("no answer")));
  const JoinAnswer mailbox_fails(std::unexpected(std::string("peer.err.inviteUsed")));
  struct Case {
    std::string la;
    std::uint16_t lp;
    std::string a;
    std::optional<JoinAnswer> lan, mailbox;
    std::vector<std::string> roads;
    std::string error;  // empty: joined
  } cases[] = {
      {"127.0.0.1", 1, "", welcome, std::nullopt, {"lan"}, ""},
      {"127.0.0.1", 1, "", lan_fails, std::nullopt, {"lan"}, "peer.err.lanNotFoundFw|no answer"},
      {"127.0.0.1", 1, "srv", lan_fails, mailbox_fails, {"lan", "mailbox"}, "peer.err.inviteUsed"},
      {"127.0.0.1", 1, "srv", lan_fails, welcome, {"lan", "mailbox"}, ""},
      {"127.0.0.1", 0, "srv", welcome, mailbox_fails, {"mailbox"}, "peer.err.inviteUsed"},
      {"", 1, "srv", welcome, welcome, {"mailbox"}, ""},
      {"127.0.0.1", 0, "", welcome, welcome, {}, "peer.err.noPath"},
      {"", 0, "srv", std::nullopt, JoinAnswer(json::parse(R"({"k":"deny"})")), {"mailbox"}, "peer.err.denied"},
  };
  for (const auto& c : cases) {
    Invite inv = sample_invite();
    inv.l = new_link_id();
    inv.la = c.la;
    inv.lp = c.lp;
    inv.a = c.a;
    inv.e = now_seconds() + 600;
    {
      std::lock_guard lock(mu);
      tried.clear();
    }
    events.clear();
    auto answer = peer_join_body(state, encode_invite(inv), " Laptop ", roads(c.lan, c.mailbox));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->at("linkId"), json::string_view(inv.l));
    EXPECT_EQ(answer->at("emoji").as_array().size(), 3u);
    const json::object got = result();
    SCOPED_TRACE(json::serialize(got));
    EXPECT_EQ(tried_roads(), c.roads);
    EXPECT_EQ(got.at("linkId"), json::string_view(inv.l));
    EXPECT_EQ(got.at("ok").as_bool(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(got.at("error"), json::string_view(c.error));
      // A refused or failed join leaves nothing behind.
      EXPECT_FALSE(load_link_key(inv.l));
      EXPECT_FALSE(link_cfg_of(state, inv.l));
    } else {
      EXPECT_FALSE(got.contains("error"));
      EXPECT_TRUE(load_link_key(inv.l));
      auto cfg = link_cfg_of(state, inv.l);
      ASSERT_TRUE(cfg);
      EXPECT_EQ(cfg->myName, "Laptop");
      delete_link_key(inv.l);
    }
  }
  // Every road carried the same kind of letter: this PC's name, key and system.
  std::lock_guard lock(mu);
  ASSERT_FALSE(letters.empty());
  const auto& letter = letters.back().as_object();
  EXPECT_EQ(letter.at("k"), "join");
  EXPECT_EQ(letter.at("pc"), "Laptop");
  EXPECT_EQ(letter.at("os"), "linux");
  EXPECT_EQ(letter.at("id").as_string().size(), 32u);
  EXPECT_TRUE(parse_ssh_public_key(letter.at("pub").as_string()));
}

TEST_F(GuestJoin, AWelcomeKeepsTheLinkOnDiskAndAsksForTheHelperTab) {
  Invite inv = sample_invite();
  inv.l = new_link_id();
  inv.e = now_seconds() + 600;
  inv.m = false;
  const JoinAnswer welcome(json::parse(R"({"k":"welcome","helper":"Scout","mouse":true})"));
  auto answer = peer_join_body(state, encode_invite(inv), "", roads(welcome, std::nullopt));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(result().at("ok").as_bool());
  json::array saved;
  ASSERT_TRUE(eventually([&] {
    if (!fs::exists(dir.path() / "peers.json")) return false;
    saved = json::parse(read_text(dir.path() / "peers.json")).as_array();
    return saved.size() == 1;
  }));
  const auto& record = saved[0].as_object();
  EXPECT_EQ(record.at("role"), "guest");
  EXPECT_EQ(record.at("state"), "linked");
  EXPECT_EQ(record.at("helperName"), "Scout");
  EXPECT_EQ(record.at("mouse"), true);
  EXPECT_EQ(record.at("guestPub"), "");
  EXPECT_EQ(record.at("invitePub"), "");
  EXPECT_EQ(record.at("until"), 0);
  EXPECT_GE(record.at("created").to_number<std::uint64_t>(), inv.e - 600);
  EXPECT_EQ(record.at("myName"), json::string_view(pc_name()));

  const auto cfg = link_cfg_of(state, inv.l);
  ASSERT_TRUE(cfg);
  std::optional<json::object> open;
  for (const auto& e : events.seen())
    if (e.starts_with("peer-open-helper ")) open = json::parse(e.substr(17)).as_object();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->at("linkId"), json::string_view(inv.l));
  EXPECT_EQ(open->at("hostName"), "Desk");
  EXPECT_EQ(open->at("leadName"), "build");
  EXPECT_EQ(open->at("name"), "Scout");
  EXPECT_EQ(open->at("named"), false);
  EXPECT_EQ(open->at("briefing"), json::string_view(mouse_note(*cfg)));
  delete_link_key(inv.l);
}

// Both PCs in one process: the host's LAN server with an open invite, and
// the guest's real LAN road to it.
class LanJoin : public ::testing::Test {
 protected:
  LanJoin() {
    host = std::make_shared<PeerState>(PeerDeps{.events = &host_events,
                                                .io = rt.executor(),
                                                .blocking = rt.executor(),
                                                .peers_file = dir.path() / "host-peers.json",
                                                .delete_key = [](const std::string&) {}});
    // The guest's links run for real: a joined link dials the host's LAN server.
    guest = std::make_shared<PeerState>(PeerDeps{.events = &guest_events,
                                                 .io = rt.executor(),
                                                 .blocking = rt.executor(),
                                                 .peers_file = dir.path() / "guest-peers.json",
                                                 .supervisor = make_link_supervisor({})});
    host->loaded = true;
    guest->loaded = true;
    const fs::path key = dir.path() / "invite";
    EXPECT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + key.string()));
    invite.l = new_link_id();
    invite.k = read_text(key);
    invite.n = "Desk";
    invite.ld = "build";
    invite.e = now_seconds() + 600;
    LinkCfg inviting;
    inviting.linkId = invite.l;
    inviting.role = "host";
    inviting.state = "inviting";
    inviting.myName = "Desk";
    inviting.leadName = "build";
    inviting.until = invite.e;
    inviting.invitePub = read_text(key.string() + ".pub");
    inviting.mouse = true;
    host->links.with([&](auto& t) { t.insert_or_assign(invite.l, new_link_entry(inviting)); });
    LanSettings settings;
    settings.bind_address = "127.0.0.1";
    settings.port = 0;
    server = LanServer::create(rt.executor(), settings);
    rt.run(server->listen(host));
    const auto info = host->lanInfo.copy();
    EXPECT_TRUE(info);
    invite.la = "127.0.0.1";
    invite.lp = info ? info->port : 0;
    invite.lf = info ? info->fp : "";
  }
  ~LanJoin() override {
    server->stop();
    host->stop_all();
    guest->stop_all();
    // The links' tasks let go of their connections before the runtime stops.
    (void)eventually([&] { return host.use_count() == 1 && guest.use_count() == 1; });
    rt.stop();
    delete_link_key(invite.l);
  }

  // The pictures of the host's join ask, once it came.
  std::vector<std::string> asked_pictures() {
    std::vector<std::string> pictures;
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : host_events.seen())
        if (e.starts_with("peer-join-ask ")) {
          const json::value ask = json::parse(e.substr(14));
          for (const auto& p : ask.at("emoji").as_array()) pictures.emplace_back(p.as_string());
          return true;
        }
      return false;
    }));
    return pictures;
  }
  std::optional<json::object> guest_result() {
    std::optional<json::object> got;
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : guest_events.seen())
        if (e.starts_with("peer-join-result ")) got = json::parse(e.substr(17)).as_object();
      return got.has_value();
    }));
    return got;
  }

  TempDir dir;
  RecordingEvents host_events, guest_events;
  Runtime rt;
  std::shared_ptr<PeerState> host, guest;
  std::shared_ptr<LanServer> server;
  Invite invite;
};

TEST_F(LanJoin, BothPcsSeeTheSamePicturesAndAnAllowanceLinksThem) {
  auto answer = peer_join_body(guest, encode_invite(invite), "Laptop", default_join_roads(rt.executor()));
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> shown;
  for (const auto& p : answer->at("emoji").as_array()) shown.emplace_back(p.as_string());
  const auto pictures = asked_pictures();
  EXPECT_EQ(pictures, shown);

  // Pictures in another order are not the ones the person compared.
  std::vector<std::string> swapped = pictures;
  std::swap(swapped[0], swapped[2]);
  if (swapped != pictures) {
    EXPECT_EQ(rt.run(peer_join_answer_body(host, invite.l, true, swapped)).error(), "peer.err.joinChanged");
  }
  EXPECT_EQ(rt.run(peer_join_answer_body(host, invite.l, true, {})).error(), "peer.err.joinChanged");
  auto allowed = rt.run(peer_join_answer_body(host, invite.l, true, pictures));
  ASSERT_TRUE(allowed) << allowed.error();

  auto result = guest_result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), true) << json::serialize(*result);
  const auto host_cfg = link_cfg_of(host, invite.l);
  ASSERT_TRUE(host_cfg);
  EXPECT_EQ(host_cfg->state, "linked");
  EXPECT_EQ(host_cfg->name, "Laptop");
  EXPECT_TRUE(host_cfg->invitePub.empty());
  const auto guest_cfg = link_cfg_of(guest, invite.l);
  ASSERT_TRUE(guest_cfg);
  EXPECT_EQ(guest_cfg->role, "guest");
  EXPECT_EQ(guest_cfg->name, "Desk");
  EXPECT_EQ(guest_cfg->helperName, "도우미");
  EXPECT_TRUE(guest_cfg->mouse);
  // The guest kept the key whose public half the host now lets in.
  auto key = load_link_key(invite.l);
  ASSERT_TRUE(key);
  const fs::path kept = dir.path() / "kept";
  write_text(kept, *key);
  ::chmod(kept.c_str(), 0600);
  EXPECT_EQ(sh_out("ssh-keygen -y -f " + kept.string()).substr(0, host_cfg->guestPub.size()),
            std::string(common::trim_white_space(host_cfg->guestPub)));
  EXPECT_EQ(rt.run(peer_join_answer_body(host, invite.l, true, pictures)).error(), "peer.err.noJoin");
}

TEST_F(LanJoin, TheJoinedGuestComesOnlineAndItsDisconnectEndsTheLinkOnBothPcs) {
  auto answer = peer_join_body(guest, encode_invite(invite), "Laptop", default_join_roads(rt.executor()));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(rt.run(peer_join_answer_body(host, invite.l, true, asked_pictures())));
  ASSERT_TRUE(guest_result());
  auto status = [](const std::shared_ptr<PeerState>& s, const std::string& id) {
    return s->links.with([&](auto& t) { return t.contains(id) ? t.at(id).status : std::string("gone"); });
  };
  ASSERT_TRUE(eventually([&] { return status(guest, invite.l) == "online"; })) << status(guest, invite.l);
  ASSERT_TRUE(eventually([&] { return status(host, invite.l) == "online"; })) << status(host, invite.l);
  ASSERT_TRUE(rt.run(peer_remove_body(guest, invite.l)));
  EXPECT_EQ(status(guest, invite.l), "gone");
  EXPECT_FALSE(load_link_key(invite.l));
  // The host heard the "bye" and let the link go too.
  EXPECT_TRUE(eventually([&] { return status(host, invite.l) == "gone"; }));
}

TEST_F(LanJoin, ADenialReachesTheGuestAndTheHostDropsTheInviteSoonAfter) {
  auto answer = peer_join_body(guest, encode_invite(invite), "Laptop", default_join_roads(rt.executor()));
  ASSERT_TRUE(answer) << answer.error();
  (void)asked_pictures();
  EndingTimings quick;
  quick.denied = std::chrono::milliseconds(200);
  ASSERT_TRUE(rt.run(peer_join_answer_body(host, invite.l, false, {}, quick)));
  auto result = guest_result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), false);
  EXPECT_EQ(result->at("error"), "peer.err.denied");
  EXPECT_FALSE(load_link_key(invite.l));
  EXPECT_FALSE(link_cfg_of(guest, invite.l));
  EXPECT_TRUE(eventually([&] { return !link_cfg_of(host, invite.l); }));
}

// The invite takes one join: a second PC that comes with it, while the
// first one's ask waits and after it was let in, hears that it was used.
TEST_F(LanJoin, ASecondPcWithTheSameInviteHearsItWasUsed) {
  auto first = peer_join_body(guest, encode_invite(invite), "Laptop", default_join_roads(rt.executor()));
  ASSERT_TRUE(first) << first.error();
  const auto pictures = asked_pictures();
  auto second_try = [&] {
    RecordingEvents seen;
    auto other = std::make_shared<PeerState>(PeerDeps{.events = &seen,
                                                      .io = rt.executor(),
                                                      .blocking = rt.executor(),
                                                      .peers_file = dir.path() / "other-peers.json",
                                                      .delete_key = [](const std::string&) {}});
    other->loaded = true;
    auto answer = peer_join_body(other, encode_invite(invite), "Tablet", default_join_roads(rt.executor()));
    EXPECT_TRUE(answer) << answer.error();
    std::optional<json::object> got;
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : seen.seen())
        if (e.starts_with("peer-join-result ")) got = json::parse(e.substr(17)).as_object();
      return got.has_value();
    }));
    other->stop_all();
    (void)eventually([&] { return other.use_count() == 1; });
    return got ? std::string(got->at("error").as_string()) : std::string();
  };
  EXPECT_EQ(second_try(), "peer.err.inviteUsed");
  ASSERT_TRUE(rt.run(peer_join_answer_body(host, invite.l, true, pictures)));
  ASSERT_TRUE(guest_result());
  EXPECT_EQ(second_try(), "peer.err.inviteUsed");
}

TEST_F(LanJoin, AnUnknownLinkOrOneWithoutAnAskIsRefused) {
  EXPECT_EQ(rt.run(peer_join_answer_body(host, "nosuchlink00", true, {})).error(), "peer.err.noInvite");
  EXPECT_EQ(rt.run(peer_join_answer_body(host, invite.l, false, {})).error(), "peer.err.noJoin");
  EXPECT_EQ(rt.run(peer_join_answer_body(nullptr, invite.l, false, {})).error(), "peer link not started");
}

TEST_F(LanJoin, TheLanRoadNamesWhyItFailed) {
  Invite wrong_key = invite;
  const fs::path other = dir.path() / "other";
  ASSERT_TRUE(sh("ssh-keygen -q -t ed25519 -N '' -C '' -f " + other.string()));
  wrong_key.k = read_text(other);
  const Instant deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto refused = rt.run(join_over_lan(rt.executor(), wrong_key, json::parse(R"({"k":"join"})"), deadline));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("peer.err.keyRefused")) << refused.error();

  Invite closed = invite;
  closed.lp = free_port();
  auto nobody = rt.run(join_over_lan(rt.executor(), closed, json::parse(R"({"k":"join"})"), deadline));
  ASSERT_FALSE(nobody);
  EXPECT_FALSE(nobody.error().starts_with("peer.err.")) << nobody.error();
}

}  // namespace
}  // namespace corvella::peer
