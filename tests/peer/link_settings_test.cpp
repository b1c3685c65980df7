// The window's changes to a link: the name rule, which links follow the
// more-helpers switch, which roles may report a lead or a helper tab, and
// the helper's tie to the other PC's lead once its panes are known.

#include "peer/link_settings.hpp"

#include "coord/coord_state.hpp"
#include "peer/recording_events.hpp"
#include "peer/remote/presence.hpp"
#include "peer/transport/letters.hpp"
#include "ssh/runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace corvella::peer {
namespace {

using corvella::ssh::testing::Runtime;
using corvella::testing::TempDir;
using testing::RecordingEvents;

TEST(LinkName, CleanedCutToFortyAndWithoutAColon) {
  struct Case {
    std::string asked;
    std::optional<std::string> name;
  } cases[] = {
      {"  Laptop  ", "Laptop"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"a:b", std::nullopt},
      // A colon past the fortieth character is cut away with the rest.
      {std::string(40, 'x') + ":y", std::string(40, 'x')},
      {std::string(39, 'x') + ":y", std::nullopt},
      {std::string(50, 'n'), std::string(40, 'n')},
      // Control characters never reach a card.
      {"Lap\ntop\x07", "Laptop"},
      {"\x01\x02", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_name_of(c.asked), c.name) << c.asked;
}

class LinkSettings : public ::testing::Test {
 protected:
  LinkSettings() {
    state = std::make_shared<PeerState>(PeerDeps{.events = &events,
                                                 .coord = coord,
                                                 .io = rt.executor(),
                                                 .blocking = rt.executor(),
                                                 .peers_file = dir.path() / "peers.json",
                                                 .delete_key = [](const std::string&) {}});
    state->loaded = true;
  }
  ~LinkSettings() override {
    state->stop_all();
    rt.stop();
  }
  void put(const std::string& id, const std::string& role, const std::string& name) {
    LinkCfg cfg;
    cfg.linkId = id;
    cfg.role = role;
    cfg.state = "linked";
    cfg.name = name;
    cfg.leadName = "build";
    state->links.with([&](auto& t) { t.insert_or_assign(id, new_link_entry(cfg)); });
  }
  LinkCfg cfg(const std::string& id) { return link_cfg_of(state, id).value(); }

  TempDir dir;
  RecordingEvents events;
  std::shared_ptr<coord::CoordState> coord = std::make_shared<coord::CoordState>();
  Runtime rt;
  std::shared_ptr<PeerState> state;
};

TEST_F(LinkSettings, ARenameChecksTheNameFirstAndForgetsTheOtherPcsPanes) {
  put("l1", "host", "Old");
  coord->panes.with([](auto& p) {
    p["peer:l1:lead"] = coord::CoordPane{.sessionId = "peer:l1:lead", .name = "lead", .kind = "peer", .serverId = "l1"};
  });
  coord->tie_helper("mine", "peer:l1:lead");
  EXPECT_EQ(rt.run(peer_rename_body(state, "nope", " ")).error(), "peer.err.badName");
  EXPECT_EQ(rt.run(peer_rename_body(state, "nope", "Desk")).error(), "peer.err.noLinkThat");
  EXPECT_EQ(rt.run(peer_rename_body(nullptr, "l1", "Desk")).error(), "peer link not started");
  EXPECT_EQ(cfg("l1").name, "Old");
  // The answer is the name stored, not the one asked: a direction mark that
  // would turn what follows it around is kept by its name only.
  const auto renamed = rt.run(peer_rename_body(state, "l1", "  New\tName\u202E "));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(cfg("l1").name, "NewName\u27E8U+202E\u27E9");
  EXPECT_EQ(*renamed, cfg("l1").name);
  EXPECT_FALSE(coord->find_pane("peer:l1:lead"));
  EXPECT_FALSE(coord->lead_of("mine"));
  EXPECT_EQ(events.seen().back(), "peer-changed {}");
}

TEST_F(LinkSettings, TheMoreHelpersSwitchFollowsEveryGuestLinkOfTheSamePc) {
  put("g1", "guest", "Desk");
  put("g2", "guest", "Desk");
  put("g3", "guest", "desk");
  put("h1", "host", "Desk");
  EXPECT_EQ(rt.run(peer_set_more_body(state, "h1", false)).error(), "peer.err.noLinkThat");
  ASSERT_TRUE(rt.run(peer_set_more_body(state, "g1", false)));
  EXPECT_TRUE(cfg("g1").noMore);
  EXPECT_TRUE(cfg("g2").noMore);
  EXPECT_FALSE(cfg("g3").noMore);
  EXPECT_FALSE(cfg("h1").noMore);
  ASSERT_TRUE(rt.run(peer_set_more_body(state, "g2", true)));
  EXPECT_FALSE(cfg("g1").noMore);
}

TEST_F(LinkSettings, OnlyAHostLinkTakesALeadTab) {
  put("h1", "host", "Laptop");
  put("g1", "guest", "Desk");
  EXPECT_EQ(rt.run(peer_lead_ready_body(state, "g1", "s1", "x")).error(), "peer.err.noLinkThat");
  ASSERT_TRUE(rt.run(peer_lead_ready_body(state, "h1", "s1", "   ")));
  EXPECT_EQ(cfg("h1").leadSid, "s1");
  EXPECT_EQ(cfg("h1").leadName, "build");
  EXPECT_TRUE(cfg("h1").leadBound);
  ASSERT_TRUE(rt.run(peer_lead_ready_body(state, "h1", "s2", " api\n")));
  EXPECT_EQ(cfg("h1").leadSid, "s2");
  EXPECT_EQ(cfg("h1").leadName, "api");
  // A pane the registry knows goes by the registry's name, as an invite
  // carried it to the other PC, not by the title the page reports for it;
  // a peer pane's name is not taken.
  coord->panes.with([](auto& p) {
    p["s3"] = coord::CoordPane{.sessionId = "s3", .name = "work \u00B7 2\u202E", .kind = "local"};
    p["peer:h1:x"] = coord::CoordPane{.sessionId = "peer:h1:x", .name = "far", .kind = "peer"};
  });
  ASSERT_TRUE(rt.run(peer_lead_ready_body(state, "h1", "s3", "bash")));
  EXPECT_EQ(cfg("h1").leadName, lead_name_of(*coord->find_pane("s3")));
  EXPECT_EQ(cfg("h1").leadName, "work \u00B7 2\u27E8U+202E\u27E9");
  ASSERT_TRUE(rt.run(peer_lead_ready_body(state, "h1", "peer:h1:x", "bash")));
  EXPECT_EQ(cfg("h1").leadName, "bash");
}

TEST_F(LinkSettings, AHelperTabIsTiedToTheOtherPcsLeadOnceItsPanesAreKnown) {
  put("g1", "guest", "Desk");
  EXPECT_EQ(rt.run(peer_helper_ready_body(state, "nope", "h", "x", false)).error(), "peer.err.noLinkThat");
  ASSERT_TRUE(rt.run(peer_helper_ready_body(state, "g1", "helper-1", "  Scout\x07  ", false)));
  EXPECT_EQ(cfg("g1").helperName, "Scout");
  EXPECT_TRUE(cfg("g1").helperNamed);
  EXPECT_FALSE(coord->lead_of("helper-1"));

  state->links.with([](auto& t) { t.at("g1").panes = {RemotePane{.sid = "lead-9", .name = "build"}}; });
  coord->tie_helper("older", remote_pane_id("g1", "lead-9"));
  ASSERT_TRUE(rt.run(peer_helper_ready_body(state, "g1", "helper-2", "", true)));
  EXPECT_EQ(coord->lead_of("helper-2"), remote_pane_id("g1", "lead-9"));
  EXPECT_FALSE(coord->lead_of("older"));
  // A blank name keeps the one given before.
  EXPECT_EQ(cfg("g1").helperName, "Scout");
  EXPECT_EQ(state->links.with([](auto& t) { return t.at("g1").helperSid; }), "helper-2");
  // The person's choice for the link's helper comes with each report.
  EXPECT_TRUE(state->links.with([](auto& t) { return t.at("g1").helperSkips; }));
  // A host link reports its helper too.
  put("h1", "host", "Laptop");
  EXPECT_TRUE(rt.run(peer_helper_ready_body(state, "h1", "helper-3", "x", false)));
}

}  // namespace
}  // namespace corvella::peer
