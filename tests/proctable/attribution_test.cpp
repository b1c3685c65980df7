// Which conversation each pane's agent writes: the decisions over listed
// records, Claude's records claiming only while their process runs, and one
// case over real files created in the order their processes started.

#include "proctable/attribution.hpp"
#include "agents/fixture.hpp"
#include "agents/store_paths.hpp"
#include "fake_source.hpp"
#include "proctable/session_attribution.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corvella::proctable {
namespace {

using agents::FolderConversation;
using agents::testing::TempHome;

// Answers from maps that a test fills before the call, and notes each listing request in `listed`
// for the test to read afterwards. A pid or id missing from a map means that nothing is known
// about it, which is a normal answer and no error.
class FakeSources final : public AttributionSources {
 public:
  // The start time is ignored, so a record put here counts as the process's own whatever its age.
  // Checking a record against a process's start is left to the LiveClaims cases, which use real
  // record files.
  std::optional<agents::ClaudePidSession> pid_session(std::uint32_t pid, std::uint64_t) override {
    auto it = records.find(pid);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  // The request is noted before the lookup, so an unknown folder still shows up in `listed`.
  // since_ms is not applied to the answer: conversations too old for a process come back too, and
  // attribute_sessions itself has to reject them.
  std::vector<FolderConversation> conversations(AgentKind agent, const std::string& cwd,
                                                std::uint64_t since_ms) override {
    listed.push_back({std::string(agent_kind_name(agent)), cwd, since_ms});
    auto it = listings.find(cwd);
    return it == listings.end() ? std::vector<FolderConversation>{} : it->second;
  }
  bool claimed_by_other(std::uint32_t pid, const std::string& id) override {
    auto it = claims.find(id);
    return it != claims.end() && it->second != pid;
  }
  std::optional<std::uint64_t> conversation_mtime_ms(const std::string& id) override {
    auto it = mtimes.find(id);
    if (it == mtimes.end()) return std::nullopt;
    return it->second;
  }

  struct Listed {
    std::string agent, cwd;
    std::uint64_t since;
    bool operator==(const Listed&) const = default;
  };
  std::map<std::uint32_t, agents::ClaudePidSession> records;
  std::map<std::string, std::vector<FolderConversation>> listings;  // by folder
  std::map<std::string, std::uint32_t> claims;                      // conversation -> running pid naming it
  std::map<std::string, std::uint64_t> mtimes;
  std::vector<Listed> listed;
};

PaneAgent agent(AgentKind kind, std::uint32_t pid, std::uint64_t started_ms,
                std::optional<std::string> cwd = "/w", std::vector<std::string> args = {}) {
  return PaneAgent{kind, pid, std::move(args), std::move(cwd), started_ms};
}

FolderConversation conv(std::string id, std::optional<std::uint64_t> created, std::uint64_t updated) {
  return {std::move(id), created, updated};
}

// A pane left undecided stays in the map with no value, so a comparison tells it apart from a pane
// missing from the answer.
std::map<std::string, std::optional<std::string>> chosen(const PaneAgentSessions& s) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [pane, a] : s) out[pane] = a.sessionId;
  return out;
}

using Choice = std::map<std::string, std::optional<std::string>>;

struct ListingCase {
  const char* what;
  PaneAgents agents;
  std::vector<FolderConversation> listed;
  Choice want;
};

// A process's time begins 2 s before its start. With the second start at 110'000, a conversation
// created at 108'500 is past 108'000 and goes to the second pane, while one from 107'500 goes to
// the first. The same slack bounds the last write: for a start of 100'000, 98'000 is accepted and
// 97'999 is not.
TEST(Attribution, ListingMatchesByStartAndCreationTimes) {
  const auto claude = AgentKind::claude;
  const ListingCase cases[] = {
      {"each pane gets the conversation created after its own start",
       {{"a", agent(claude, 1, 100'000)}, {"b", agent(claude, 2, 110'000)}},
       {conv("conv-aaaaaa", 100'500, 200'000), conv("conv-bbbbbb", 110'500, 150'000)},
       {{"a", "conv-aaaaaa"}, {"b", "conv-bbbbbb"}}},
      {"created 1.5 s before the second start belongs to the second",
       {{"a", agent(claude, 1, 100'000)}, {"b", agent(claude, 2, 110'000)}},
       {conv("conv-bbbbbb", 108'500, 150'000)},
       {{"a", std::nullopt}, {"b", "conv-bbbbbb"}}},
      {"created 2.5 s before the second start belongs to the first",
       {{"a", agent(claude, 1, 100'000)}, {"b", agent(claude, 2, 110'000)}},
       {conv("conv-aaaaaa", 107'500, 150'000)},
       {{"a", "conv-aaaaaa"}, {"b", std::nullopt}}},
      {"a conversation older than every start (resumed) is open to all, so two resumers share it: nobody "
       "gets it",
       {{"a", agent(claude, 1, 100'000)}, {"b", agent(claude, 2, 110'000)}},
       {conv("conv-oldold", 10'000, 120'000)},
       {{"a", std::nullopt}, {"b", std::nullopt}}},
      {"last written more than 2 s before the start is never the process's",
       {{"a", agent(claude, 1, 100'000)}},
       {conv("conv-stale1", std::nullopt, 97'999), conv("conv-fresh1", std::nullopt, 98'000)},
       {{"a", "conv-fresh1"}}},
      {"the most recently updated acceptable one wins; on a tie the one listed last",
       {{"a", agent(claude, 1, 100'000)}},
       {conv("conv-first1", std::nullopt, 130'000), conv("conv-secnd2", std::nullopt, 130'000),
        conv("conv-older3", std::nullopt, 120'000)},
       {{"a", "conv-secnd2"}}},
      {"a fork never gets the conversation it forked from",
       {{"a", agent(claude, 1, 100'000, "/w", {"--resume", "conv-parent", "--fork-session"})}},
       {conv("conv-parent", 1'000, 190'000), conv("conv-forked", 100'700, 150'000)},
       {{"a", "conv-forked"}}},
      {"folders that differ only in case are different folders",
       {{"a", agent(claude, 1, 100'000, "/W")}, {"b", agent(claude, 2, 100'000, "/w")}},
       {conv("conv-lower1", 100'500, 150'000)},
       {{"a", std::nullopt}, {"b", "conv-lower1"}}},
      {"an agent without a folder takes part in no listing",
       {{"a", agent(claude, 1, 100'000, std::nullopt)}},
       {conv("conv-aaaaaa", 100'500, 150'000)},
       {{"a", std::nullopt}}},
  };
  for (const auto& c : cases) {
    FakeSources src;
    // Only "/w" is filled, so the pane in "/W" gets an empty listing.
    src.listings["/w"] = c.listed;
    EXPECT_EQ(chosen(attribute_sessions(c.agents, src)), c.want) << c.what;
  }
}

// Panes of one kind in one folder share a request, made from the earliest start so that it covers
// them all: codex starts of 50'000 and 40'000 give a single request from 40'000, with no slack
// taken off. Gemini in the same folder gets a request of its own.
TEST(Attribution, OneListingPerKindAndFolderFromTheEarliestStart) {
  FakeSources src;
  attribute_sessions({{"a", agent(AgentKind::codex, 1, 50'000)},
                      {"b", agent(AgentKind::codex, 2, 40'000)},
                      {"c", agent(AgentKind::gemini, 3, 60'000)}},
                     src);
  EXPECT_EQ(src.listed,
            (std::vector<FakeSources::Listed>{{"codex", "/w", 40'000}, {"gemini", "/w", 60'000}}));
  EXPECT_TRUE(attribute_sessions({}, src).empty());
}

struct PidFileCase {
  const char* what;
  std::optional<std::string> listed;  // the listing's match M
  std::map<std::string, std::uint64_t> mtimes;
  std::map<std::string, std::uint32_t> claims;
  std::optional<std::string> want;
};

// M replaces the record's P only when M was written no earlier than the start less 2 s, is newer
// than P, and is not named by another running process. With P at 150'000, M at 160'000 wins; with
// P at 170'000 it loses. When only one of the two has a file, that one is taken.
TEST(Attribution, PidRecordAgainstListingMatch) {
  // The pane's process (pid 7, started at 100 s) names conv-pppppp in its record.
  const PidFileCase cases[] = {
      {"no listing match: the record", std::nullopt, {}, {}, "conv-pppppp"},
      {"both agree", "conv-pppppp", {}, {}, "conv-pppppp"},
      {"M written after the start and after P",
       "conv-mmmmmm",
       {{"conv-pppppp", 150'000}, {"conv-mmmmmm", 160'000}},
       {},
       "conv-mmmmmm"},
      {"M older than P",
       "conv-mmmmmm",
       {{"conv-pppppp", 170'000}, {"conv-mmmmmm", 160'000}},
       {},
       "conv-pppppp"},
      {"M older than the start less 2 s",
       "conv-mmmmmm",
       {{"conv-pppppp", 10'000}, {"conv-mmmmmm", 97'999}},
       {},
       "conv-pppppp"},
      {"P has no file", "conv-mmmmmm", {{"conv-mmmmmm", 99'000}}, {}, "conv-mmmmmm"},
      {"M has no file", "conv-mmmmmm", {{"conv-pppppp", 99'000}}, {}, "conv-pppppp"},
      {"M named by another running process's record",
       "conv-mmmmmm",
       {{"conv-pppppp", 150'000}, {"conv-mmmmmm", 160'000}},
       {{"conv-mmmmmm", 8}},
       "conv-pppppp"},
  };
  for (const auto& c : cases) {
    FakeSources src;
    src.records[7] = {"conv-pppppp", std::nullopt};
    // Created 500 ms after the start and updated later, so the listing is sure to match it. The
    // update time of 180'000 plays no part in the contest with P, which goes by src.mtimes.
    if (c.listed) src.listings["/w"] = {conv(*c.listed, 100'500, 180'000)};
    src.mtimes = c.mtimes;
    src.claims = c.claims;
    EXPECT_EQ(chosen(attribute_sessions({{"p", agent(AgentKind::claude, 7, 100'000)}}, src)).at("p"), c.want)
        << c.what;
  }
}

// The conversation was created at 1'000, long before both starts, so the times fit a and b equally
// and the listing alone would give it to neither. Pid 2's record settles it for b, and a stays
// undecided.
TEST(Attribution, OnlyTheRecordDecidesBetweenTwoResumersOfOneConversation) {
  FakeSources src;
  src.records[2] = {"conv-shared", std::nullopt};
  src.listings["/w"] = {conv("conv-shared", 1'000, 150'000)};
  const auto got = chosen(attribute_sessions(
      {{"a", agent(AgentKind::claude, 1, 100'000)}, {"b", agent(AgentKind::claude, 2, 100'000)}}, src));
  EXPECT_EQ(got, (Choice{{"a", std::nullopt}, {"b", "conv-shared"}}));
}

// By time alone the conversation would be a's: it was created at 100'500, just after a's start,
// while b has run since 50'000. Pid 2's record names it, so b gets it and it is withheld from a.
TEST(Attribution, ListingNeverGivesAPaneWhatAnotherPanesRecordNames) {
  FakeSources src;
  src.records[2] = {"conv-xxxxxx", std::nullopt};
  src.listings["/w"] = {conv("conv-xxxxxx", 100'500, 150'000)};
  const auto got = chosen(attribute_sessions(
      {{"a", agent(AgentKind::claude, 1, 100'000)}, {"b", agent(AgentKind::claude, 2, 50'000)}}, src));
  EXPECT_EQ(got, (Choice{{"a", std::nullopt}, {"b", "conv-xxxxxx"}}));
}

// Without a folder the agent would take part in no listing. The record's "/w" fills the gap before
// listings are requested, and the answer's agent carries the completed folder too.
TEST(Attribution, RecordFolderCompletesAMissingWorkingFolder) {
  FakeSources src;
  src.records[7] = {"conv-pppppp", "/w"};
  src.listings["/w"] = {conv("conv-pppppp", 100'500, 120'000)};
  const auto got = attribute_sessions({{"p", agent(AgentKind::claude, 7, 100'000, std::nullopt)}}, src);
  EXPECT_EQ(got.at("p").agent.cwd, "/w");
  EXPECT_EQ(got.at("p").sessionId, "conv-pppppp");
  EXPECT_EQ(src.listed.size(), 1u) << "the completed folder joins the listing";
}

// Codex names the parent as the item after `fork`; Claude needs --fork-session, before or after a
// resume option with a value. An item that is itself an option is no parent: `-r` is followed by
// `--model`, so the search goes on to `--resume conv-3`. An empty parent is returned as "" and
// stays distinct from no parent.
TEST(ForkParent, FromTheAgentsOwnArguments) {
  using Args = std::vector<std::string>;
  const std::tuple<AgentKind, Args, std::optional<std::string>> cases[] = {
      {AgentKind::codex, {"fork", "conv-1"}, "conv-1"},
      {AgentKind::codex, {"-m", "x", "fork", "-c", "k=v"}, std::nullopt},
      {AgentKind::codex, {"fork", ""}, ""},
      {AgentKind::codex, {"fork"}, std::nullopt},
      {AgentKind::claude, {"--resume", "conv-1"}, std::nullopt},
      {AgentKind::claude, {"--resume", "conv-1", "--fork-session"}, "conv-1"},
      {AgentKind::claude, {"--fork-session", "--resume=conv-2"}, "conv-2"},
      {AgentKind::claude, {"--fork-session", "--resume="}, ""},
      {AgentKind::claude, {"--fork-session", "-r", "--model", "--resume", "conv-3"}, "conv-3"},
      {AgentKind::claude, {"--fork-session", "-r"}, std::nullopt},
      {AgentKind::gemini, {"fork", "x", "--fork-session"}, std::nullopt},
  };
  for (const auto& [kind, args, want] : cases)
    EXPECT_EQ(fork_parent(kind, args), want) << ::testing::PrintToString(args);
}

// Claude records over a fixture home, claims checked against a fake table.
class LiveClaims : public ::testing::Test {
 protected:
  // Process starts are in seconds and the records' startedAt in milliseconds, so a start of 1000
  // lies within 400 ms of a record at 1'000'400, while 5000 is over an hour later. The refresh
  // brings both processes into the table before a claim is checked.
  void SetUp() override {
    t.source->add({.pid = 500, .parent = 1, .name = "claude", .start = 1000});
    t.source->add({.pid = 502, .parent = 1, .name = "claude", .start = 5000});
    ASSERT_TRUE(*t.table->with_lock([](TableAccess& a) { return a.refresh_if_due(true).has_value(); }));
  }
  // The id goes into the JSON unescaped, so it must hold no quotes or backslashes.
  void record(std::uint32_t pid, std::uint64_t started_at, std::string_view id) {
    home.write(".claude/sessions/" + std::to_string(pid) + ".json",
               "{\"pid\":" + std::to_string(pid) + ",\"sessionId\":\"" + std::string(id) +
                   "\",\"cwd\":\"/w\",\"startedAt\":" + std::to_string(started_at) + "}");
  }
  TempHome home;
  testing::FakeTable t;
};

TEST_F(LiveClaims, OnlyARunningProcessWithinItsStartWindowClaims) {
  // Built before any record is written, so conv-live01 can be seen as claimed only if records are
  // read when a claim is asked about.
  StoreSources src(*t.table, home.path());
  record(500, 1'000'400, "conv-live01");
  record(501, 1'000'400, "conv-gone01");  // its process ended
  record(502, 1'000'400, "conv-reused");  // pid 502 now belongs to a process started much later
  record(7, 1'000'400, "conv-own001");
  EXPECT_TRUE(src.claimed_by_other(7, "conv-live01"));
  EXPECT_FALSE(src.claimed_by_other(500, "conv-live01")) << "a process's own record is no claim";
  EXPECT_FALSE(src.claimed_by_other(7, "conv-gone01"));
  EXPECT_FALSE(src.claimed_by_other(7, "conv-reused"));
  EXPECT_FALSE(src.claimed_by_other(9, "conv-own001")) << "pid 7 is not running";
}

TEST_F(LiveClaims, RecordOfAnEndedProcessBlocksNoAttribution) {
  // Pane p's process (pid 700) names P in its record; the listing finds the
  // newer M, which pid 600's record names too. While 600 runs its claim
  // keeps M from p; once 600 has ended, its record claims nothing.
  for (auto [id, mtime] : {std::pair{"conv-pppppp", 150'000}, std::pair{"conv-mmmmmm", 160'000}})
    agents::testing::set_mtime_ms(home.write(".claude/projects/-w/" + std::string(id) + ".jsonl", "{}\n"),
                                  mtime);
  record(700, 100'400, "conv-pppppp");
  record(600, 1'000'400, "conv-mmmmmm");
  const PaneAgents pane{{"p", agent(AgentKind::claude, 700, 100'000)}};

  t.source->add({.pid = 600, .parent = 1, .name = "claude", .start = 1000});
  t.clock.advance(std::chrono::seconds(2));
  // The table has to take in pid 600 before the first answer, or its claim on M would count for
  // nothing.
  ASSERT_TRUE(*t.table->with_lock([](TableAccess& a) { return a.refresh_if_due(true).has_value(); }));
  StoreSources sources(*t.table, home.path());
  EXPECT_EQ(attribute_sessions(pane, sources).at("p").sessionId, "conv-pppppp");

  t.source->remove(600);
  t.clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(*t.table->with_lock([](TableAccess& a) { return a.refresh_if_due(true).has_value(); }));
  // The same sources object answers again after the process has gone, so a claim must be looked up
  // anew and not kept from the first call.
  EXPECT_EQ(attribute_sessions(pane, sources).at("p").sessionId, "conv-mmmmmm");
}

TEST(AttributionRealFiles, ConversationsCreatedInTheOrderTheirProcessesStarted) {
  TempHome home;
  const std::string cwd = "/work/app";
  const auto folder = ".claude/projects/" + agents::claude_project_dir_name(cwd) + "/";
  home.write(folder + "conv-first1.jsonl", "{}\n");
  // The pause separates the creation times; made in the same millisecond, the two files would fail
  // the ASSERT_LT below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  home.write(folder + "conv-second.jsonl", "{}\n");
  const auto listed = agents::list_conversations_for_cwd(home.path(), "claude", cwd, 0);
  ASSERT_EQ(listed.size(), 2u);
  std::map<std::string, FolderConversation> by_id;
  for (const auto& c : listed) by_id[c.id] = c;
  const auto c1 = by_id.at("conv-first1").createdMs;
  const auto c2 = by_id.at("conv-second").createdMs;
  if (!c1 || !c2) GTEST_SKIP() << "this file system keeps no birth times";
  ASSERT_LT(*c1, *c2);

  // Pane a started just before the first file was made; pane b as late as
  // the 2 s slack still lets the second file be its own.
  testing::FakeTable t;
  StoreSources sources(*t.table, home.path());
  // Pane b's start less 2'000 ms is exactly the second file's creation time, which tests the
  // inclusive end of the slack; the first file is older and falls outside it. The second file was
  // also created after a's start, yet goes to b, the later start that still reaches it.
  const auto got = attribute_sessions({{"b", agent(AgentKind::claude, 2, *c2 + kAttrSlackMs, cwd)},
                                       {"a", agent(AgentKind::claude, 1, *c1, cwd)}},
                                      sources);
  EXPECT_EQ(chosen(got), (Choice{{"a", "conv-first1"}, {"b", "conv-second"}}));
}

}  // namespace
}  // namespace corvella::proctable
