// Who takes part, whom a caller sees, and which pane a target names.

#include "coord/coord_state.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace corvella::coord {
namespace {

// Checks CoordState's addressing rules against pane tables filled by hand. The helper builds one
// entry, and the fixture stores it by session id and flattens what resolve_target returns into one
// string, so that a found id and an error message can be compared the same way. Each test starts
// from an empty state and adds its panes first, then sets spawned leads, ties or the chief, since
// what a caller may reach depends on these as well as on the allowed flag.
CoordPane pane(std::string id, std::string name, bool allowed = true, std::string kind = "local") {
  return CoordPane{
      .sessionId = std::move(id), .name = std::move(name), .kind = std::move(kind), .allowed = allowed};
}

struct Addressing : ::testing::Test {
  CoordState st;
  void add(CoordPane p) {
    // Keyed by session id, so adding a second pane with the same id replaces the first.
    st.panes.with([&](auto& t) { t[p.sessionId] = p; });
  }
  // With loose false a part of a name no longer matches: "box" finds "nas box" only when loose is
  // true.
  std::string resolve(const std::string& caller, const std::string& target, bool loose = true) {
    auto r = st.resolve_target(caller, target, loose);
    return r ? r->sessionId : "error: " + r.error();
  }
};

TEST_F(Addressing, ResolutionTable) {
  add(pane("me-000001", "me"));
  // These two names are equal once case is ignored, so "BUILDER" is ambiguous. Their ids also
  // share the first six characters, which makes the prefix "aaaaaa" ambiguous too.
  add(pane("aaaaaa-111", "Builder"));
  add(pane("aaaaaa-222", "builder"));
  add(pane("bbbbbb-333", "nas box"));
  add(pane("cccccc-444", "bbbbbb-333"));  // a name that is another pane's id
  // The two Korean names share their second word, so that word alone fits both panes while the
  // first word picks one.
  add(pane("dddddd-555", "백엔드 작업"));
  add(pane("eeeeee-666", "프론트 작업"));
  add(pane("peer:L1:x", "laptop:runner", true, "peer"));
  add(pane("peer:L1:y", "laptop:twin", true, "peer"));
  add(pane("peer:L2:y", "desk:twin", true, "peer"));
  // A pane the caller may not address gives the same error as one that does not exist.
  add(pane("ffffff-777", "hidden", false));
  // Two linked PCs named "Alpha" (the second with a Cyrillic А), each with a
  // "Helper": their labels tell them apart.
  for (const auto& [id, label, pc] : {std::tuple{"peer:aaaa1:h", "Alpha #aaaa", "Alpha"},
                                      std::tuple{"peer:bbbb2:h", "\xD0\x90lpha #bbbb", "\xD0\x90lpha"},
                                      std::tuple{"peer:cccc3:h", "Alpha #cccc", "Alpha"}}) {
    // The name carries the label, as in "Alpha #aaaa:Helper", while peerPc and peerTab keep the
    // plain parts. That is how "alpha:helper" fits both Latin "Alpha" PCs, and the Cyrillic
    // spelling fits just its own.
    CoordPane p = pane(id, std::string(label) + ":Helper", true, "peer");
    p.peerTab = "Helper";
    p.peerPc = pc;
    add(p);
  }

  struct Case {
    const char* target;
    bool loose;
    std::string want;
  } cases[] = {
      {"bbbbbb-333", true, "bbbbbb-333"},  // an exact id wins over a pane of that name
      {"BUILDER", true, "error: 'BUILDER' is ambiguous (2 panes share that name) — use the id from `list`"},
      {"NAS BOX", true, "bbbbbb-333"},
      {"runner", true, "peer:L1:x"},  // the bare name on a linked PC
      {"laptop:runner", true, "peer:L1:x"},
      {"twin", true,
       "error: 'twin' fits more than one pane: 'desk:twin', 'laptop:twin' — use the exact name or the id "
       "from `list`"},
      {"dddddd", true, "dddddd-555"},                                         // six characters of an id
      {"ddddd", true, "error: no such pane, or it is not yours to address"},  // five never match by prefix
      {"aaaaaa", true, "error: 'aaaaaa' is ambiguous (2 pane ids start with it) — give more of the id"},
      {"nasbox", true, "bbbbbb-333"},
      {"box", true, "bbbbbb-333"},
      {"box", false, "error: no such pane, or it is not yours to address"},
      {"백엔드", true, "dddddd-555"},
      {"작업", true,
       "error: '작업' fits more than one pane: '백엔드 작업', '프론트 작업' — use the exact name or the id "
       "from "
       "`list`"},
      {"hidden", true, "error: no such pane, or it is not yours to address"},  // not allowed, not mine
      {"?!", true, "error: no such pane, or it is not yours to address"},
      {"Alpha #aaaa:Helper", false, "peer:aaaa1:h"},
      {"\xD0\x90lpha:Helper", false, "peer:bbbb2:h"},
      {"alpha:helper", false,
       "error: 'alpha:helper' is ambiguous (2 linked PCs of that name have that tab: 'Alpha #aaaa:Helper', "
       "'Alpha #cccc:Helper') — use one of these names or the id from `list`"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve("me-000001", c.target, c.loose), c.want) << c.target;
}

TEST_F(Addressing, WhoSeesWhom) {
  add(pane("me", "me", false));
  add(pane("spawned", "spawned", false));
  add(pane("tied", "tied", false));
  add(pane("other", "other", false));
  add(pane("open", "open"));
  add(pane("peer:L:p", "pc:p", true, "peer"));
  // The key is the spawned pane and the value its lead, so "me" gains sight of "spawned" although
  // that pane is not allowed.
  st.spawnedLeads.with([](auto& t) { t["spawned"] = "me"; });
  st.tie_helper("tied", "me");

  auto ids = [&](const std::string& caller) {
    std::vector<std::string> out;
    for (const auto& p : st.addressable_panes(caller)) out.push_back(p.sessionId);
    return out;
  };
  // The caller sees itself even when not allowed. "other" is left out, being neither allowed nor
  // linked to "me".
  EXPECT_EQ(ids("me"), (std::vector<std::string>{"me", "open", "peer:L:p", "spawned", "tied"}));
  // The gateway gets the allowed local pane but not the linked PC's, though that one is allowed as
  // well.
  EXPECT_EQ(ids("gateway:http"), (std::vector<std::string>{"open"}));
  st.chief.with([](std::string& c) { c = "other"; });
  // As chief, "other" sees all six panes added above, itself included.
  EXPECT_EQ(ids("other").size(), 6u);
  EXPECT_EQ(resolve("other", "me"), "me");  // the chief reaches a pane that is not allowed
  EXPECT_EQ(resolve("gateway:http", "runner"), "error: no such pane, or it is not yours to address");
}

TEST_F(Addressing, NamesThatDifferOnlyInCaseSortInRegistryOrderAfterFolding) {
  add(pane("1", "b"));
  add(pane("2", "A"));
  add(pane("3", "abc"));
  add(pane("4", "ab"));
  std::vector<std::string> names;
  for (const auto& p : st.addressable_panes("x")) names.push_back(p.name);
  // Order follows the names, with a shorter name before one it begins; going by id would give b,
  // A, abc, ab.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "ab", "abc", "b"}));
}

TEST_F(Addressing, Participation) {
  add(pane("allowed", "a"));
  add(pane("plain", "p", false));
  // "spawned", "tied" and "chief" have no entry in the pane table, so they take part through these
  // records alone.
  st.spawnedLeads.with([](auto& t) { t["spawned"] = "x"; });
  st.tie_helper("tied", "peer:L:lead");
  st.chief.with([](std::string& c) { c = "chief"; });
  EXPECT_TRUE(st.pane_allowed("allowed"));
  EXPECT_FALSE(st.pane_allowed("plain"));
  EXPECT_TRUE(st.pane_allowed("spawned"));
  EXPECT_TRUE(st.pane_allowed("tied"));
  EXPECT_TRUE(st.pane_allowed("chief"));
  EXPECT_FALSE(st.pane_allowed("unknown"));
  // An empty chief means nobody holds the role, so a caller with an empty id must not match it.
  st.chief.with([](std::string& c) { c = ""; });
  EXPECT_FALSE(st.is_chief(""));
}

}  // namespace
}  // namespace corvella::coord
