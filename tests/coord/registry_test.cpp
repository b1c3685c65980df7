// The registry as the window feeds it, and the tables that hang on it.

#include "coord/coord_state.hpp"
#include "fake_env.hpp"

#include <gtest/gtest.h>

namespace corvella::coord {
namespace {

using testing::report;

// The folder is taken by value and moved into the view, so the view owns it. The true beside it is
// what lets panes in this folder take part in the first test.
StoreView coord_project(std::string path) {
  StoreView v;
  v.projects.push_back({std::move(path), true});
  return v;
}

struct Registry : ::testing::Test {
  // Each update hands update_pane a reader that counts its calls and returns a copy of store. A
  // test can therefore swap store between updates and tell from reads whether an answer came from
  // the store or from memory.
  CoordState st;
  std::expected<StoreView, std::string> store = StoreView{};
  int reads = 0;
  bool update(PaneReport r) {
    return st.update_pane(r, [&] {
      ++reads;
      return store;
    });
  }
};

TEST_F(Registry, ParticipationFromOverrideStoreAndEarlierAnswers) {
  store = coord_project("/proj");
  PaneReport r = report("s1", "api");
  r.allowOverride.reset();
  r.cwd = "/proj/api";
  EXPECT_TRUE(update(r));
  r.allowOverride = false;
  // The override decides by itself: the folder still lies under /proj, yet the answer is no, and
  // the reader is not called.
  EXPECT_FALSE(update(r));
  r.allowOverride.reset();
  EXPECT_FALSE(update(r));  // a known pane with a folder keeps its answer
  // The one read belongs to the first update. The override and the remembered answer both came
  // without one.
  EXPECT_EQ(reads, 1);

  PaneReport blank = report("s2", "x");
  blank.allowOverride.reset();
  blank.cwd = "";
  EXPECT_FALSE(update(blank));
  blank.cwd = "/proj";
  EXPECT_TRUE(update(blank));  // an empty folder asks the store again
  // Two more reads, both for s2: one for the empty folder and one once /proj was known. An answer
  // given for an empty folder is not kept.
  EXPECT_EQ(reads, 3);

  // This has to come before store is replaced by an error below, since value() throws on an
  // expected that holds none.
  store.value().servers.push_back({"srv", "box", false});
  PaneReport ssh = report("s3", "ssh");
  ssh.allowOverride.reset();
  ssh.kind = "ssh";
  ssh.serverId = "srv";
  ssh.cwd = "/proj/x";
  EXPECT_TRUE(update(ssh));  // the project still lets it in

  // A store that cannot be read counts as a no for a new pane. The error text does not reach the
  // caller of update_pane.
  store = std::unexpected(std::string("parse error"));
  PaneReport broken = report("s4", "y");
  broken.allowOverride.reset();
  EXPECT_FALSE(update(broken));
}

TEST_F(Registry, EntryFieldsAsReported) {
  PaneReport r = report("s1", "api");
  r.agent = std::nullopt;
  r.resumed = std::nullopt;
  update(r);
  auto p = st.find_pane("s1");
  // Stops the test here if the pane is missing, because the lines below dereference p.
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->agent);
  EXPECT_FALSE(p->resumed.has_value());
  EXPECT_EQ(p->lead, "");
}

TEST_F(Registry, SpawnedPaneIsReadyOnlyAfterItsIdleScreen) {
  // The id goes into spawnedPanes before the first report, so that report is already judged as one
  // from a spawned pane.
  st.spawnedPanes.with([](auto& s) { s.insert("h"); });
  PaneReport r = report("h", "helper", "idle");
  r.tui = false;
  update(r);
  // Comparing with false, not just testing for falsehood, tells a known pane that is not ready
  // from an unknown one, which gives nullopt.
  EXPECT_EQ(st.pane_ready("h"), false);
  r.agentState = "done";
  r.tui = true;
  update(r);
  EXPECT_EQ(st.pane_ready("h"), false);
  // Idle without tui and tui with done both failed above. Only the two together in one report make
  // the pane ready.
  r.agentState = "idle";
  update(r);
  EXPECT_EQ(st.pane_ready("h"), true);
  EXPECT_EQ(st.pane_ready("unknown"), std::nullopt);
  update(report("w", "w", "waiting"));
  EXPECT_EQ(st.pane_ready("w"), false);
  update(report("n", "n", "idle", false));
  EXPECT_EQ(st.pane_ready("n"), false);
}

TEST_F(Registry, PromptMarksFollowTheReportedStates) {
  update(report("p", "p", "done"));
  st.mark_prompted("p", false);
  // The pane was already done when the prompt was marked, so a second done says nothing new and
  // must leave seenNotDone unset.
  update(report("p", "p", "done"));
  // Copies the mark out on each call, so every check sees the table as the latest update left it.
  auto mark = [&] { return st.promptMarks.with([](auto& t) { return t.at("p"); }); };
  EXPECT_FALSE(mark().seenNotDone);
  update(report("p", "p", "idle"));
  EXPECT_TRUE(mark().seenNotDone);
  EXPECT_FALSE(mark().seenBusy);
  update(report("p", "p", "working"));
  EXPECT_TRUE(mark().seenBusy);

  // Marking again starts a new record: seenBusy was true just above and is false below, although
  // the pane reports working. While the prompt is held, that work does not count towards it.
  st.mark_prompted("p", true);
  update(report("p", "p", "working"));
  EXPECT_TRUE(mark().held);
  EXPECT_FALSE(mark().seenBusy);
  update(report("p", "p", "done"));  // the held prompt is released
  EXPECT_FALSE(mark().held);
  EXPECT_FALSE(mark().seenNotDone);
}

TEST_F(Registry, ForgetDropsTargetMemoriesAndKeepsCallerOnes) {
  update(report("lead", "lead"));
  PaneReport helper = report("h", "helper");
  helper.lead = "lead";
  update(helper);
  st.tie_helper("h", "lead");
  // The two prompts use the same panes in opposite order. Forgetting lead drops the pair that has
  // it second and keeps the pair that has it first.
  st.remember_prompt("h", "lead", "to lead");
  st.remember_prompt("lead", "h", "to helper");
  st.readMarks.with([](auto& t) { t[pair_key("h", "lead")] = 5; });
  st.screenMarks.with([](auto& t) { t[pair_key("x", "lead")] = {"a"}; });
  st.chief.with([](std::string& c) { c = "lead"; });
  st.spawnedLeads.with([](auto& t) { t["lead"] = "boss"; });

  st.forget_pane("lead");
  EXPECT_FALSE(st.find_pane("lead"));
  // The lead is held in two places. Forgetting clears the field in the helper's entry, while
  // lead_of still answers from the tie.
  EXPECT_EQ(st.find_pane("h")->lead, "");
  EXPECT_EQ(st.lead_of("h"), "lead");  // the tie stays
  EXPECT_EQ(st.lastPrompts.copy().size(), 1u);
  EXPECT_TRUE(st.lastPrompts.copy().contains(pair_key("lead", "h")));
  EXPECT_TRUE(st.readMarks.copy().empty());
  EXPECT_TRUE(st.screenMarks.copy().empty());
  EXPECT_FALSE(st.is_chief("lead"));
  EXPECT_TRUE(st.spawnedLeads.copy().empty());
}

TEST_F(Registry, RememberedPromptIsCollapsedAndCut) {
  // Runs of spaces, line feeds and tabs each become one space, and both ends are trimmed.
  st.remember_prompt("a", "b", "  first   line\n\nsecond\tword  ");
  EXPECT_EQ(st.lastPrompts.copy().at(pair_key("a", "b")), "first line second word");
  std::string long_text;
  // Each syllable takes three bytes in UTF-8, so the limit of 120 must count characters: 200
  // syllables become 120, or 360 bytes. Counting bytes would leave 40.
  for (int i = 0; i < 200; ++i) long_text += "가";
  st.remember_prompt("a", "b", long_text);
  std::string want;
  for (int i = 0; i < 120; ++i) want += "가";
  EXPECT_EQ(st.lastPrompts.copy().at(pair_key("a", "b")), want);
}

TEST_F(Registry, ResetKeepsPeerPanesTiesAndAnswersOfThePerson) {
  update(report("local", "l"));
  // Two near neighbours: only the entry with the peer: id and the lower-case kind outlives the
  // reset. The one of kind Peer goes, as local does.
  st.panes.with([](auto& t) {
    t["peer:L:x"] = CoordPane{.sessionId = "peer:L:x", .name = "pc:x", .kind = "peer"};
    t["P"] = CoordPane{.sessionId = "P", .name = "P", .kind = "Peer"};
  });
  // The tie names a peer pane that is not in the table, and it still has to survive the reset.
  st.tie_helper("local", "peer:L:y");
  st.spawnedLeads.with([](auto& t) { t["a"] = "b"; });
  st.approvalMemory.with([](auto& t) { t["prompt:x"] = true; });
  st.joinRefused.with([](auto& s) { s.insert("j"); });
  st.set_servers({{"local", "local", ""}});
  st.chief.with([](std::string& c) { c = "local"; });
  st.remember_prompt("a", "b", "x");

  st.reset();
  const auto panes = st.panes.copy();
  EXPECT_EQ(panes.size(), 1u);
  EXPECT_TRUE(panes.contains("peer:L:x"));
  EXPECT_EQ(st.ties.copy().size(), 1u);
  EXPECT_EQ(st.spawnedLeads.copy().size(), 1u);
  EXPECT_EQ(st.approvalMemory.copy().size(), 1u);
  EXPECT_EQ(st.joinRefused.copy().size(), 1u);
  EXPECT_EQ(st.servers.copy().size(), 1u);
  EXPECT_FALSE(st.is_chief("local"));
  EXPECT_TRUE(st.lastPrompts.copy().empty());
  EXPECT_TRUE(st.lastSeen.copy().empty());
}

TEST_F(Registry, PruneForgetsOnlyStalePanesTheSessionManagerDropped) {
  update(report("old", "old"));
  update(report("fresh", "fresh"));
  update(report("live", "live"));
  // Put straight into the table, without an update, so no time of a last report goes with it. Such
  // a pane must not be taken for a stale one.
  st.panes.with([](auto& t) { t["unseen"] = CoordPane{.sessionId = "unseen", .kind = "local"}; });
  // Moves the recorded times back instead of waiting. At 121 seconds old is stale, while live, at
  // 500, stays only because the callback still knows it.
  st.lastSeen.with([](auto& t) {
    t["old"] -= std::chrono::seconds(121);
    t["live"] -= std::chrono::seconds(500);
  });
  st.prune_stale_panes([](const std::string& id) { return id == "live"; });
  EXPECT_FALSE(st.find_pane("old"));
  EXPECT_TRUE(st.find_pane("fresh"));
  EXPECT_TRUE(st.find_pane("live"));
  EXPECT_TRUE(st.find_pane("unseen"));
}

TEST(RequestIds, OneCounterForEveryKind) {
  CoordState st;
  // The number runs on across prefixes, from 0, so two requests of different kinds never share
  // one.
  EXPECT_EQ(st.next_request_id("ap"), "ap0");
  EXPECT_EQ(st.next_request_id("sc"), "sc1");
  EXPECT_EQ(st.next_request_id("sp"), "sp2");
}

TEST(Ties, LeadsConnectedAndApprovalFreeExchanges) {
  CoordState st;
  st.tie_helper("h", "L1");
  // A helper has one lead at a time: the second tie replaces the first, and an empty lead removes
  // it.
  st.tie_helper("h", "L2");
  EXPECT_EQ(st.lead_of("h"), "L2");
  st.tie_helper("h", "");
  EXPECT_EQ(st.lead_of("h"), std::nullopt);
  st.tie_helper("nobody", "");

  st.tie_helper("a", "peer:L:lead");
  // LX begins with L, so untie_link has to match the link's whole name up to the colon. A bare
  // prefix match would drop this tie too.
  st.tie_helper("b", "peer:LX:lead");
  st.untie_link("L");
  EXPECT_EQ(st.lead_of("a"), std::nullopt);
  EXPECT_EQ(st.lead_of("b"), "peer:LX:lead");

  // No tie is made for this pane, so effective_lead has to find P in spawnedLeads.
  st.spawnedLeads.with([](auto& t) { t["spawned"] = "P"; });
  EXPECT_EQ(st.effective_lead("spawned"), "P");
  EXPECT_TRUE(st.leads("P", "spawned"));
  EXPECT_FALSE(st.leads("P", "P"));
  EXPECT_FALSE(st.connected("P", "P"));
  EXPECT_TRUE(st.connected("spawned", "P"));
  // Prompt passes with the helper named first, but fetch passes only with the lead first. Close is
  // refused even then.
  EXPECT_TRUE(st.lead_helper_op("prompt", "spawned", "P"));
  EXPECT_TRUE(st.lead_helper_op("fetch", "P", "spawned"));
  EXPECT_FALSE(st.lead_helper_op("fetch", "spawned", "P"));
  EXPECT_FALSE(st.lead_helper_op("close", "P", "spawned"));
}

TEST(Ties, ForgetLinkDropsItsPanesAndTies) {
  CoordState st;
  st.panes.with([](auto& t) {
    t["peer:L:1"] = CoordPane{.sessionId = "peer:L:1", .kind = "peer", .serverId = "L"};
    t["peer:M:1"] = CoordPane{.sessionId = "peer:M:1", .kind = "peer", .serverId = "M"};
    // It carries the link's id as serverId but is of kind local, so it stays along with the pane
    // of M. Only its tie to a pane of L goes.
    t["loc"] = CoordPane{.sessionId = "loc", .kind = "local", .serverId = "L"};
  });
  st.tie_helper("loc", "peer:L:1");
  st.forget_link("L");
  EXPECT_EQ(st.panes.copy().size(), 2u);
  EXPECT_FALSE(st.lead_of("loc"));
}

}  // namespace
}  // namespace corvella::coord
