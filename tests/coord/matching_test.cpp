/*
 * Pins the name and pane selection rules with plain values: no window, no event loop, just inputs
 * and expected results. Names are first reduced to a loose key, and resolution compares those
 * keys, so the key cases explain the resolving ones. The functions that look at pane age or
 * activity take the clock reading or a liveness callback as arguments, which lets the cases sit
 * exactly on a boundary without waiting.
 */
#include "coord/matching.hpp"

#include <gtest/gtest.h>

namespace corvella::coord {
namespace {

// Spaces, hyphens and dots vanish, so "Web UI-2" and "webui2" share one key. A name of punctuation
// alone gives an empty key.
TEST(LooseNameKey, KeepsLettersAndNumbersOfAnyScriptLowered) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Web UI-2", "webui2"},   {"nas box", "nasbox"},  {"빌드 서버", "빌드서버"},
      {"...---", ""},           {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},  // one code point at a time: no final-sigma rule
      {"İstanbul", "i̇stanbul"},                          // full mapping: two code points for one
      {"x²½", "x²½"},                                    // other numbers count
      {"tab\t№7", "tab7"},                               // symbols do not
  };
  for (const auto& c : cases) EXPECT_EQ(loose_name_key(c.in), c.want) << c.in;
}

// Duplicate exact matches are all returned: "API" keys to "api", which equals entries 0 and 2.
// "API-2" keys to "api2" and contains "api", but containment is not used once an exact match
// exists.
TEST(ResolvePaneIn, ExactKeysWinThenContainmentOfTwoOrMore) {
  const std::vector<std::string> names = {"api", "API-2", "api"};
  EXPECT_EQ(resolve_pane_in("API", names), (std::vector<std::size_t>{0, 2}));

  const std::vector<std::string> ab = {"alpha", "beta"};
  EXPECT_TRUE(resolve_pane_in("a", ab).empty());  // one character never matches by containment
  EXPECT_EQ(resolve_pane_in("lp", ab), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(resolve_pane_in("?!", ab).empty());  // punctuation only: empty key

  const std::vector<std::string> korean = {"프론트 작업", "백엔드 작업"};
  EXPECT_EQ(resolve_pane_in("백엔드", korean), (std::vector<std::size_t>{1}));
  EXPECT_EQ(resolve_pane_in("작업", korean), (std::vector<std::size_t>{0, 1}));
}

// Only the first pane qualifies: the second has no PC prefix before its name, and the third has
// the right name but is local.
TEST(FilterPeerEntries, MatchesTheNameAfterThePcOnPeerPanesOnly) {
  std::vector<CoordPane> panes = {
      {.sessionId = "peer:L1:a", .name = "Office:Build", .kind = "peer"},
      {.sessionId = "peer:L1:b", .name = "Build", .kind = "peer"},
      {.sessionId = "c", .name = "x:build", .kind = "local"},
  };
  const auto hits = filter_peer_entries(panes, "build");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->sessionId, "peer:L1:a");
}

// The limit is inclusive: 119 s stays, 120 s goes. A pane with no seen entry stays, as does one
// last seen in the future, whose age is negative. At 500 s "live" is spared by the callback and
// "peer" by its kind.
TEST(CollectMatchingPanes, PrunesOnlyPanesGoneForTwoMinutes) {
  const auto now = Clock::now();
  std::vector<CoordPane> panes = {
      {.sessionId = "s119", .kind = "local"},  {.sessionId = "s120", .kind = "local"},
      {.sessionId = "never", .kind = "local"}, {.sessionId = "peer", .kind = "peer"},
      {.sessionId = "live", .kind = "local"},  {.sessionId = "future", .kind = "ssh"},
  };
  std::unordered_map<std::string, Clock::time_point> seen = {
      {"s119", now - std::chrono::seconds(119)},  {"s120", now - std::chrono::seconds(120)},
      {"peer", now - std::chrono::seconds(500)},  {"live", now - std::chrono::seconds(500)},
      {"future", now + std::chrono::seconds(10)},
  };
  const auto picked =
      collect_matching_panes(panes, seen, now, [](const std::string& id) { return id == "live"; });
  EXPECT_EQ(picked, (std::vector<std::string>{"s120"}));
}

// Each pane left out fails one condition: "me" is the caller, "wait" is in the wrong state, "gone"
// is not live, and "remote" is a peer pane although the callback calls it live.
TEST(BusyPaneNames, OtherLiveWorkingOrStalledPanesSorted) {
  std::vector<CoordPane> panes = {
      {.sessionId = "me", .name = "me", .state = "working", .kind = "local"},
      {.sessionId = "b", .name = "zeta", .state = "stalled", .kind = "local"},
      {.sessionId = "c", .name = "Alpha", .state = "working", .kind = "ssh"},
      {.sessionId = "d", .name = "wait", .state = "waiting", .kind = "local"},
      {.sessionId = "e", .name = "gone", .state = "working", .kind = "local"},
      {.sessionId = "f", .name = "remote", .state = "working", .kind = "peer"},
  };
  const auto names = busy_pane_names(panes, "me", [](const std::string& id) { return id != "e"; });
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "zeta"}));
}

TEST(PanePlaceTag, ByKind) {
  EXPECT_EQ(pane_place_tag({.kind = "peer", .serverId = ""}), "peer:");
  EXPECT_EQ(pane_place_tag({.kind = "ssh", .serverId = "s1"}), "ssh:s1");
  // An ssh pane without a server id has no tag at all, whereas a peer pane with an empty id still
  // gets the bare "peer:" prefix.
  EXPECT_EQ(pane_place_tag({.kind = "ssh", .serverId = ""}), std::nullopt);
  EXPECT_EQ(pane_place_tag({.kind = "local"}), "local");
}

TEST(CompareNamesCi, AsciiFoldedPrefixFirst) {
  EXPECT_TRUE(compare_names_ci("A", "b"));
  EXPECT_TRUE(compare_names_ci("ab", "abc"));
  EXPECT_FALSE(compare_names_ci("B", "a"));
  // Names equal but for case are not less than each other, which a strict ordering needs before it
  // can be handed to a sort.
  EXPECT_FALSE(compare_names_ci("x", "X"));
}

}  // namespace
}  // namespace corvella::coord
