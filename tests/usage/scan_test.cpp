// The local scan: roots, the file walk, the cache across walks, grouping.

#include "fixture.hpp"
#include "support/bounded_run.hpp"
#include "usage/grouping.hpp"
#include "usage/local_usage.hpp"
#include "usage/usage_cache.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvella::usage {
namespace {

namespace fs = std::filesystem;
using testing::claude_line;
using testing::set_mtime;
using testing::TempHome;

constexpr std::int64_t kNow = 1'735'787'045'000;  // 2025-01-02T03:04:05Z
constexpr std::int64_t kHour = 3'600'000;

// A scanner over the temporary home with a fixed clock, no warm-up thread and one reader unless
// told otherwise.
LocalUsage make_usage(const TempHome& home, std::int64_t now = kNow, unsigned threads = 1) {
  LocalUsageOptions o;
  o.roots = [p = home.path()] { return agent_log_roots(p); };
  o.now_ms = [now] { return now; };
  o.warm_up = false;
  o.read_threads = threads;
  return LocalUsage(std::move(o));
}

// Where lines have inputs of 1, 10, 100 and so on, the sum tells which of them were counted: 1101
// means all but the 10.
std::uint64_t total_input(const UsageDetail& d) {
  std::uint64_t n = 0;
  for (const auto& r : d.rows) n += r.input;
  return n;
}

std::uint64_t messages(const UsageDetail& d) {
  std::uint64_t n = 0;
  for (const auto& r : d.rows) n += r.messages;
  return n;
}

// The 24 hours up to kNow; the end is exclusive, so kNow + 1 keeps a record stamped kNow in.
UsageDetail last_day(LocalUsage& u, std::vector<std::string> projects = {}) {
  return u.scan_usage_window(kNow - kDayMs, kNow + 1, projects);
}

TEST(AgentLogRoots, CandidatesInOrderExistingOnly) {
  TempHome home;
  const auto h = home.path();
  EXPECT_TRUE(agent_log_roots(h).claude.empty());
  home.mkdir(".claude/projects");
  home.mkdir(".config/claude/projects");
  home.mkdir("custom/projects");

  setenv("CLAUDE_CONFIG_DIR", (h / "custom").c_str(), 1);
  auto roots = agent_log_roots(h);
  ASSERT_EQ(roots.claude.size(), 3u);
  // The order is .claude, the folder from the variable, then .config/claude, which is why the
  // custom one is at index 1.
  EXPECT_EQ(roots.claude[1], h / "custom" / "projects");

  // The same folder as the first candidate, spelled differently, counts once.
  setenv("CLAUDE_CONFIG_DIR", (h.string() + "//.claude/").c_str(), 1);
  EXPECT_EQ(agent_log_roots(h).claude.size(), 2u);
  // An empty variable counts as unset and adds no candidate.
  setenv("CLAUDE_CONFIG_DIR", "", 1);
  EXPECT_EQ(agent_log_roots(h).claude.size(), 2u);

  EXPECT_FALSE(roots.codex);
  home.mkdir("cx/sessions");
  setenv("CODEX_HOME", (h / "cx").c_str(), 1);
  home.mkdir("data/opencode/storage/message");
  setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
  home.mkdir(".gemini/tmp");
  roots = agent_log_roots(h);
  EXPECT_EQ(roots.codex, h / "cx" / "sessions");
  EXPECT_EQ(roots.opencode, h / "data" / "opencode" / "storage" / "message");
  EXPECT_EQ(roots.gemini, h / ".gemini" / "tmp");
}

TEST(CollectLogFiles, DepthExtensionsAndLinks) {
  TempHome home;
  home.write("r/a.jsonl", "");
  home.write("r/B.JSONL", "");
  home.write("r/.jsonl", "");
  home.write("r/c.json", "");
  home.write("r/1/2/3/4/deep.jsonl", "");
  home.write("r/1/2/3/4/5/deeper.jsonl", "");
  home.write("elsewhere/linked.jsonl", "");
  fs::create_directory_symlink(home.path() / "elsewhere", home.path() / "r" / "dirlink");
  fs::create_symlink(home.path() / "elsewhere" / "linked.jsonl", home.path() / "r" / "filelink.jsonl");

  std::vector<fs::path> out;
  // With a depth of 4, r/1/2/3/4 is entered and r/1/2/3/4/5 is not. A linked file is taken, but a
  // linked folder is not entered, or linked.jsonl would be in the list. Upper-case extensions
  // match too, while a file named just .jsonl has no extension.
  collect_log_files(home.path() / "r", {"jsonl"}, 4, out);
  std::vector<std::string> names;
  for (const auto& p : out) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.JSONL", "a.jsonl", "deep.jsonl", "filelink.jsonl"}));

  out.clear();
  collect_log_files(home.path() / "r", {"json", "jsonl"}, 0, out);
  EXPECT_EQ(out.size(), 4u);  // a, B, c and the file link; no folders entered
}

TEST(LocalScan, AppendedLogIsReadOnceAcrossWalks) {
  TempHome home;
  const fs::path log = ".claude/projects/p/s.jsonl";
  // Written in two pieces, cut at byte 50, to leave the log ending in the middle of a line.
  const std::string third = claude_line(kNow - 3 * kHour, 100, "m3");
  home.write(log, claude_line(kNow - kHour, 1, "m1") + claude_line(kNow - 2 * kHour, 10, "m2") +
                      third.substr(0, 50));
  auto usage = make_usage(home);
  EXPECT_EQ(total_input(last_day(usage)), 11u);

  // The half-written line is finished and another one added.
  home.append(log, third.substr(50) + claude_line(kNow - 4 * kHour, 1000, "m4"));
  auto d = last_day(usage);
  EXPECT_EQ(total_input(d), 1111u);
  EXPECT_EQ(messages(d), 4u);
  // A scan with nothing new must not add cached records a second time.
  EXPECT_EQ(total_input(last_day(usage)), 1111u);
  EXPECT_EQ(usage.cached_files(), 1u);
}

TEST(LocalScan, TruncatedLogIsReadAgainFromTheStart) {
  TempHome home;
  const fs::path log = ".claude/projects/p/s.jsonl";
  home.write(log, claude_line(kNow - kHour, 1, "m1") + claude_line(kNow - kHour, 10, "m2"));
  auto usage = make_usage(home);
  EXPECT_EQ(total_input(last_day(usage)), 11u);
  home.write(log, claude_line(kNow - kHour, 7, "m9"));
  // 18 here would mean that the old records were kept beside the new one.
  EXPECT_EQ(total_input(last_day(usage)), 7u);
}

TEST(LocalScan, DeletedLogLeavesEveryLaterAnswer) {
  TempHome home;
  home.write(".claude/projects/p/a.jsonl", claude_line(kNow - kHour, 1, "a"));
  const auto b = home.write(".claude/projects/p/b.jsonl", claude_line(kNow - kHour, 10, "b"));
  auto usage = make_usage(home);
  EXPECT_EQ(total_input(last_day(usage)), 11u);
  fs::remove(b);
  EXPECT_EQ(total_input(last_day(usage)), 1u);
  EXPECT_EQ(usage.cached_files(), 1u);
}

TEST(LocalScan, WholeFilesAreReadAgainOnlyWhenTheirStampChanges) {
  TempHome home;
  // The two messages have the same length and differ in the input alone, so the size cannot give
  // the change away. Their creation time is one hour before kNow.
  const std::string msg_a =
      R"({"id":"o1","role":"assistant","time":{"created":1735783445000},"tokens":{"input":111}})";
  const std::string msg_b =
      R"({"id":"o1","role":"assistant","time":{"created":1735783445000},"tokens":{"input":222}})";
  const fs::path rel = ".local/share/opencode/storage/message/ses_1/msg.json";
  const auto p = home.write(rel, msg_a);
  set_mtime(p, kNow - kHour);
  auto usage = make_usage(home);
  EXPECT_EQ(total_input(last_day(usage)), 111u);

  // Same size, same time: not read again.
  home.write(rel, msg_b);
  set_mtime(p, kNow - kHour);
  EXPECT_EQ(total_input(last_day(usage)), 111u);

  // A new time: the records are replaced, not added.
  set_mtime(p, kNow - kHour + 1000);
  // 222, where adding would give 333.
  EXPECT_EQ(total_input(last_day(usage)), 222u);
}

TEST(LocalScan, OldFilesStayCachedButAreNeverFirstReadByANarrowWalk) {
  TempHome home;
  const std::int64_t old = kNow - 20 * kDayMs;
  const auto a = home.write(".claude/projects/p/a.jsonl", claude_line(old, 5, "a"));
  // The file's time has to be set along with the record's: the walk judges by it before opening
  // anything.
  set_mtime(a, old);
  auto usage = make_usage(home);
  // The last-day walk does not open a file last written 20 days ago.
  EXPECT_EQ(total_input(last_day(usage)), 0u);
  EXPECT_EQ(usage.cached_files(), 0u);
  // A wider walk reads it; later narrow walks keep it cached.
  EXPECT_EQ(total_input(usage.scan_usage_window(kNow - 30 * kDayMs, kNow, {})), 5u);
  // The file is cached, but its record is 20 days old and falls outside the last day.
  EXPECT_EQ(total_input(last_day(usage)), 0u);
  EXPECT_EQ(usage.cached_files(), 1u);
}

TEST(LocalScan, WindowEdgesAndBuckets) {
  TempHome home;
  // The window leaves out the last hour, while the recent series is reckoned from kNow, not from
  // the window. That is how a record can be in one and not in the other.
  const std::int64_t from = kNow - 5 * kHour;
  const std::int64_t to = kNow - kHour;
  home.write(".claude/projects/p/a.jsonl",
             claude_line(from, 1, "a") + claude_line(to, 10, "b") +
                 claude_line(kNow - kRecentWindowMs, 100, "c") + claude_line(kNow, 1000, "d") +
                 claude_line(kNow + 1, 10000, "e") + claude_line(kNow - kRecentWindowMs - 1, 100000, "f"));
  auto usage = make_usage(home);
  const auto d = usage.scan_usage_window(from, to, {});
  EXPECT_EQ(total_input(d), 1u);  // `from` is in, `to` is out
  std::uint64_t recent_tokens = 0;
  for (const auto& b : d.recent) recent_tokens += b.tokens;
  // a, b, c, d with one output token each; e is after now, f before the 10 hours.
  EXPECT_EQ(recent_tokens, 1u + 10 + 100 + 1000 + 4);

  // The window reversed: no rows, the same recent series.
  const auto reversed = usage.scan_usage_window(to, from, {});
  EXPECT_TRUE(reversed.rows.empty());
  EXPECT_EQ(reversed.recent.size(), d.recent.size());
  // Agents are listed by their log folders, so a window without rows still names claude.
  EXPECT_EQ(reversed.agents, (std::vector<std::string>{"claude"}));
}

TEST(Grouping, BucketStartsAndSortOrder) {
  EXPECT_EQ(floor_to(1'700'000'123'456, kBucketMs), 1'700'000'100'000);
  // Rounds down, not towards zero: plain integer division would put -1 into bucket 0.
  EXPECT_EQ(floor_to(-1, kBucketMs), -kBucketMs);

  // Days depend on the time zone. In UTC, now falls on 2023-11-14, so the records a day older get
  // 2023-11-13.
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::int64_t now = 1'700'000'123'456;
  UsageGrouping g(0, now + 1, now, {}, "local");
  // A key of 0 stands for no key: the records that leave it out are all counted, though they share
  // it.
  auto rec = [](std::uint8_t agent, const char* model, std::int64_t ts, std::uint64_t key = 0) {
    UsageRecord r;
    r.agent = agent;
    r.model = make_text(model);
    r.project = make_text("/w");
    r.ts_ms = ts;
    r.input = 1;
    r.cost_usd = 0.5;
    r.dedup_key = key;
    return r;
  };
  g.add(rec(kCodex, "b", now));
  g.add(rec(kClaude, "z", now));
  g.add(rec(kClaude, "a", now - kDayMs));
  g.add(rec(kClaude, "a", now - kDayMs, 42));
  g.add(rec(kGemini, "a", now - kDayMs, 42));  // same key: counted once
  const auto rows = g.rows();
  ASSERT_EQ(rows.size(), 3u);
  // Rows go by day first and then by agent, which puts the older claude row before the two of the
  // later day. Its two messages are the one without a key and the first with key 42.
  EXPECT_EQ(rows[0].day, "2023-11-13");
  EXPECT_EQ(rows[0].messages, 2u);
  EXPECT_EQ(rows[1].agent, "claude");
  EXPECT_EQ(rows[2].agent, "codex");
  const auto recent = g.recent();
  // The records of the day before are outside the ten hours; the two left share a bucket but not
  // an agent.
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].agent, "claude");
  EXPECT_EQ(recent[0].start_ms, 1'700'000'100'000);
  unsetenv("TZ");
  tzset();
}

TEST(LocalScan, CopiedMessageCountsOnce) {
  TempHome home;
  home.write(".claude/projects/p/a.jsonl", claude_line(kNow - kHour, 5, "same"));
  home.write(".claude/projects/q/b.jsonl", claude_line(kNow - kHour, 5, "same"));
  home.write(".claude/projects/q/c.jsonl", claude_line(kNow - kHour, 7));  // no ids: no key
  home.write(".claude/projects/q/d.jsonl", claude_line(kNow - kHour, 7));
  auto usage = make_usage(home);
  const auto d = last_day(usage);
  // 5 once and 7 twice: lines without ids cannot be recognised as copies.
  EXPECT_EQ(total_input(d), 19u);
  std::uint64_t recent_cost_tokens = 0;
  for (const auto& b : d.recent) recent_cost_tokens += b.tokens;
  // The recent series drops the copy as well: one output token for each of the three messages
  // counted.
  EXPECT_EQ(recent_cost_tokens, 19u + 3);
}

TEST(LocalScan, GeminiFoldersAndProjectLabels) {
  TempHome home;
  const std::string msg =
      R"({"sessionId":"s","messages":[{"id":"g1","type":"gemini","timestamp":"2025-01-02T01:00:00Z","tokens":{"input":3}}]})";
  // Named by the SHA-256 of "/w/app", without a .project_root.
  home.write(
      ".gemini/tmp/ece9371bedcbc1139e32f73cc67f0e41d989923d6c820725b6bc0a499922f610/chats/session-1.json",
      msg);
  home.write(".gemini/tmp/other/.project_root", "  /w/other/sub \n");
  home.write(
      ".gemini/tmp/other/chats/session-2.json",
      R"({"sessionId":"t","messages":[{"id":"g2","type":"gemini","timestamp":"2025-01-02T01:00:00Z","tokens":{"input":4}}]})");
  home.write(".gemini/tmp/nochats/session-3.json", msg);
  auto usage = make_usage(home);

  auto labels = [](const UsageDetail& d) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& r : d.rows) out.emplace_back(r.project, r.input);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Labels = std::vector<std::pair<std::string, std::uint64_t>>;
  // A hash cannot be turned back into a path, so the first folder gets its name by hashing the
  // listed projects. /w/other/sub is put under the listed /w/other.
  EXPECT_EQ(labels(last_day(usage, {"/w/app/", "/w/other"})), (Labels{{"/w/app", 3}, {"/w/other", 4}}));
  // With no projects to hash, the first label stays empty, and the second is the trimmed marker
  // itself.
  EXPECT_EQ(labels(last_day(usage)), (Labels{{"", 3}, {"/w/other/sub", 4}}));
  EXPECT_EQ(last_day(usage).agents, (std::vector<std::string>{"gemini"}));
}

TEST(LocalScan, FifosAndDevicesAmongTheLogsNeitherHangNorFlood) {
  TempHome home;
  const std::string chat =
      R"({"sessionId":"s","messages":[{"id":"g1","type":"gemini","timestamp":"2025-01-02T01:00:00Z","tokens":{"input":3}}]})";
  home.write(".gemini/tmp/proj/.project_root", "/w/app");
  home.write(".gemini/tmp/proj/chats/session-1.json", chat);
  // This folder's marker becomes a FIFO below; the chat must still count.
  home.write(
      ".gemini/tmp/odd/chats/session-4.json",
      R"({"sessionId":"t","messages":[{"id":"g2","type":"gemini","timestamp":"2025-01-02T01:00:00Z","tokens":{"input":3}}]})");
  home.write(".claude/projects/p/s.jsonl", claude_line(kNow - kHour, 5, "m1"));
  // Whole-file reads (Gemini chats) once waited forever on a FIFO, with the
  // cache lock held, and read /dev/zero until memory ran out.
  for (const char* fifo : {".gemini/tmp/proj/chats/session-2.json", ".gemini/tmp/odd/.project_root",
                           ".claude/projects/p/fifo.jsonl"})
    ASSERT_EQ(::mkfifo((home.path() / fifo).c_str(), 0600), 0) << fifo;
  fs::create_symlink("/dev/zero", home.path() / ".gemini/tmp/proj/chats/session-3.json");
  fs::create_symlink("/dev/zero", home.path() / ".claude/projects/p/zero.jsonl");

  // Run under a bound, so that a read that hangs fails this test instead of stalling those that
  // follow.
  const auto run = corvella::testing::run_bounded([&] {
    auto usage = make_usage(home, kNow, 4);
    std::string answers;
    // A second scan shows that the first one left the cache usable.
    for (int i = 0; i < 2; ++i) answers += std::to_string(total_input(last_day(usage))) + " ";
    return answers;
  });
  ASSERT_TRUE(run.finished) << run.report;
  // 3 + 3 + 5 in both rounds: the two chats and the Claude line.
  EXPECT_EQ(run.report, "11 11 ");
}

TEST(LocalScan, CodexSessionsUnderItsHome) {
  TempHome home;
  setenv("CODEX_HOME", (home.path() / "cx").c_str(), 1);
  home.write(
      "cx/sessions/2025/01/02/rollout.jsonl",
      R"({"timestamp":"2025-01-02T01:00:00Z","type":"turn_context","payload":{"cwd":"/w/app","model":"gpt-5-codex"}})"
      "\n"
      R"({"timestamp":"2025-01-02T01:00:01Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":50,"output_tokens":5}}}})"
      "\n");
  auto usage = make_usage(home);
  const auto d = last_day(usage);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_EQ(d.rows[0].agent, "codex");
  // The usage line names neither model nor folder; both come from the turn_context line before it.
  EXPECT_EQ(d.rows[0].model, "gpt-5-codex");
  EXPECT_EQ(d.rows[0].project, "/w/app");
  EXPECT_EQ(d.rows[0].host, "local");
  EXPECT_EQ(d.agents, (std::vector<std::string>{"codex"}));
}

TEST(LocalScan, NoFoldersAndEmptyFolders) {
  TempHome home;
  auto usage = make_usage(home);
  auto d = last_day(usage);
  EXPECT_TRUE(d.rows.empty());
  EXPECT_TRUE(d.recent.empty());
  EXPECT_TRUE(d.agents.empty());
  home.mkdir(".claude/projects");
  home.mkdir(".local/share/opencode/storage/message");
  // Folders that exist are enough to list an agent, even with no log inside. They were made after
  // the scanner, which looks for them again at each scan.
  EXPECT_EQ(last_day(usage).agents, (std::vector<std::string>{"claude", "opencode"}));
}

TEST(LocalScan, ParallelReadsMatchOneThread) {
  TempHome home;
  // f * 50 + i runs from 0 to 1999 without a repeat. With three projects for 40 files, a row
  // collects from many files, so a file lost or read twice changes a sum.
  for (int f = 0; f < 40; ++f) {
    std::string text;
    for (int i = 0; i < 50; ++i)
      text += claude_line(kNow - (i + 1) * 60'000, static_cast<std::uint64_t>(f * 50 + i),
                          fmt::format("m{}-{}", f, i), fmt::format("/w/p{}", f % 3));
    home.write(fmt::format(".claude/projects/p{}/s.jsonl", f), text);
  }
  // Two scanners, because a shared cache would leave the second nothing to read.
  auto one = make_usage(home, kNow, 1);
  auto four = make_usage(home, kNow, 4);
  const auto a = last_day(one);
  const auto b = last_day(four);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    EXPECT_EQ(a.rows[i].project, b.rows[i].project);
    EXPECT_EQ(a.rows[i].input, b.rows[i].input);
    EXPECT_EQ(a.rows[i].messages, b.rows[i].messages);
  }
  EXPECT_EQ(messages(a), 2000u);
}

TEST(LocalScan, WarmUpBesideScansCountsNothingTwice) {
  TempHome home;
  for (int f = 0; f < 20; ++f) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += claude_line(kNow - (i + 1) * 60'000, 1, fmt::format("m{}-{}", f, i));
    home.write(fmt::format(".claude/projects/p{}/s.jsonl", f), text);
  }
  auto usage = make_usage(home);
  // Declared after usage, so it is joined before usage is destroyed on any way out.
  std::jthread warm([&] { usage.warm(); });
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(total_input(last_day(usage)));
  warm.join();
  EXPECT_EQ(total_input(last_day(usage)), 400u);
  // 20 files of 20 lines with an input of 1. Scans that ran beside the warm-up must already be
  // complete: less would be a file missed, more a file counted twice.
  for (auto n : seen) EXPECT_EQ(n, 400u);
  EXPECT_EQ(usage.cached_files(), 20u);
}

TEST(LocalReport, TotalsPerFolderAndFoundFlags) {
  TempHome home;
  // The last day begins at kNow - kDayMs inclusive: a is just in and b, a millisecond older, just
  // out. d counts for the total but lies in none of the listed folders: 1 + 100 + 1000 = 1101.
  home.write(".claude/projects/p/a.jsonl", claude_line(kNow - kDayMs, 1, "a", "/w/app/src") +
                                               claude_line(kNow - kDayMs - 1, 10, "b", "/w/app") +
                                               claude_line(kNow, 100, "c", "/w/app") +
                                               claude_line(kNow - kHour, 1000, "d", "/w/else"));
  auto usage = make_usage(home);
  // The first two are one folder once the trailing separator is dropped.
  const std::vector<std::string> projects = {"/w/app\\", "/w/app", "/w/none"};
  const auto r = usage.report_last_day(projects);
  EXPECT_EQ(r.total.input, 1101u);
  EXPECT_EQ(r.total.messages, 3u);
  EXPECT_TRUE(r.total.found);
  ASSERT_EQ(r.by_project.size(), 3u);
  EXPECT_EQ(r.by_project[0].input, 101u);  // the first of two spellings takes it
  EXPECT_EQ(r.by_project[1].input, 0u);
  EXPECT_EQ(r.by_project[2].input, 0u);
  // Found says that there was a log folder to look in, not that the project used anything.
  for (const auto& t : r.by_project) EXPECT_TRUE(t.found);
  EXPECT_FALSE(usage.warm_started());  // switched off for these tests

  EXPECT_TRUE(usage.report_last_day({}).by_project.empty());
}

TEST(LocalReport, FoundOnlyWithAFolderOrARow) {
  TempHome home;
  auto usage = make_usage(home);
  const std::vector<std::string> projects = {"/w"};
  EXPECT_FALSE(usage.report_last_day(projects).total.found);
  home.mkdir(".codex/sessions");
  const auto r = usage.report_last_day(projects);
  EXPECT_TRUE(r.total.found);
  EXPECT_TRUE(r.by_project[0].found);
  EXPECT_EQ(r.total.messages, 0u);
}

TEST(LocalReport, OnlyAReportStartsTheWarmUp) {
  LocalUsageOptions o;
  // The warm-up thread outlives the test: it gets no folders to walk.
  o.roots = [] { return AgentLogRoots{}; };
  o.warm_delay = std::chrono::milliseconds(0);
  LocalUsage usage(std::move(o));
  // A plain scan leaves the warm-up alone, even with a delay of zero.
  usage.scan_usage_window(0, 1, {});
  EXPECT_FALSE(usage.warm_started());
  usage.report_last_day({});
  EXPECT_TRUE(usage.warm_started());
  usage.report_last_day({});
  EXPECT_TRUE(usage.warm_started());
}


// Memory the allocator holds from the system, all arenas together.
std::size_t held_by_malloc() {
  // arena counts what the heaps took, hblkhd the large blocks mapped on their own; without the
  // second, big buffers would go unseen.
  const struct mallinfo2 m = ::mallinfo2();
  return m.arena + m.hblkhd;
}

// The program reads usage from whichever thread of its worker pool is free,
// every 30 s, with the logs unchanged. A reading's own memory must not stay
// behind in each thread's arena: 16 readings, each from a thread of its own
// that lives on (as the pool's do), leave the allocator holding about what
// the first one left.
TEST(LocalUsage, ReadingsFromManyThreadsDoNotPileUpMemory) {
  TempHome home;
  // 20 × 10,000 lines, 4 ms apart: the oldest is about 13 minutes before kNow, so all 200,000 fall
  // in the last day.
  for (int f = 0; f < 20; ++f) {
    std::string text;
    for (int i = 0; i < 10'000; ++i)
      text += claude_line(kNow - 1000 - (f * 10'000 + i) * 4, 1, fmt::format("m{}-{}", f, i),
                          fmt::format("/w/app{}", i % 50));
    set_mtime(home.write(fmt::format(".claude/projects/p/{}.jsonl", f), text), kNow - 1000);
  }
  LocalUsage usage = make_usage(home, kNow, 4);
  std::size_t first = 0;
  std::uint64_t expected = 0;
  std::mutex mu;
  std::condition_variable cv;
  // Number of the thread whose turn it is. The threads read and change it under mu, as they do
  // first, expected and done.
  int turn = 0;
  bool done = false;
  std::vector<std::thread> pool;
  constexpr int kReadings = 16;
  for (int t = 0; t < kReadings; ++t)
    pool.emplace_back([&, t] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return turn == t; });
      // mu stays locked during the reading, so the readings follow one another and none overlaps
      // the baseline measurement.
      const UsageDetail d = last_day(usage);
      if (t == 0) {
        expected = messages(d);
        first = held_by_malloc();
      } else {
        EXPECT_EQ(messages(d), expected);
      }
      ++turn;
      // All are woken, since each waits for a different turn and notify_one could wake the wrong
      // one.
      cv.notify_all();
      // A thread that ended could pass its arena on to a later one, which would hide memory left
      // behind.
      cv.wait(lock, [&] { return done; });  // the thread lives on, idle
    });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return turn == kReadings; });
  }
  // All threads still wait here, each with its own answer d alive, so the tenth allowed below has
  // to cover fifteen more answers as well.
  const std::size_t last = held_by_malloc();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  for (auto& t : pool) t.join();
  EXPECT_EQ(expected, 200'000u);
  EXPECT_LE(last, first + first / 10) << "first " << first << " bytes, after " << kReadings << ": " << last;
}

}  // namespace
}  // namespace corvella::usage
