// The window scan of a server against a real sshd: the same figures as the
// local scan of the same home, and the cache that moves only what was
// appended.

#include "usage/remote/remote_detail.hpp"
#include "usage/fixture.hpp"
#include "usage/local_usage.hpp"
#include "usage/remote/remote_cache.hpp"
#include "usage/remote/remote_fixture.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>

namespace corvella::usage::remote {
namespace {

using namespace testing;
using usage::testing::claude_line;

// Ages are written as multiples of this, counted back from the test's now.
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::uint64_t k32MiB = 33'554'432;

// Two lines with the same time: the first sets folder and model, the second carries the token
// totals. The doubled braces are fmt's escape for single ones.
std::string codex_log(std::int64_t ts_ms, std::uint64_t input) {
  return fmt::format(
      R"({{"timestamp":"{0}","type":"turn_context","payload":{{"cwd":"/w/app","model":"gpt-5-codex"}}}})"
      "\n"
      R"({{"timestamp":"{0}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{1},"cached_input_tokens":0,"output_tokens":3,"reasoning_output_tokens":0}}}}}}}})"
      "\n",
      rfc3339(ts_ms), input);
}

std::string gemini_chat(std::string_view id, std::int64_t ts_ms, std::uint64_t input) {
  return fmt::format(
      R"({{"sessionId":"s{0}","messages":[{{"id":"{0}","type":"gemini","timestamp":"{1}","tokens":{{"input":{2}}}}}]}})",
      id, rfc3339(ts_ms), input);
}

// Exactly n bytes, in lines of at most 4096 that each end in a line feed. k is at least 1, so the
// loop ends: 4097 gives one line of 4096 bytes and then a lone line feed, 0 gives an empty string.
std::string filler(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    const std::size_t k = std::min<std::size_t>(n - out.size(), 4096);
    out.append(k - 1, 'x');
    out.push_back('\n');
  }
  return out;
}

std::uint64_t messages(const UsageDetail& d) {
  std::uint64_t n = 0;
  for (const auto& r : d.rows) n += r.messages;
  return n;
}

// Adds a connection and a one-call scan to the server fixture. The usage cache outlives a fixture,
// so it is emptied on both sides of a test.
class RemoteDetailTest : public RemoteHomeTest {
 protected:
  void SetUp() override {
    RemoteHomeTest::SetUp();
    clear_remote_usage_cache();
    connection_ = connect();
  }
  void TearDown() override {
    clear_remote_usage_cache();
    connection_.reset();
    RemoteHomeTest::TearDown();
  }

  // What a scan answered, together with what it cost. The cache tests judge by the cost, since a
  // cached and a fresh answer look alike.
  struct Scanned {
    UsageDetail detail;
    std::uint64_t bytes_read = 0;
    std::uint64_t files_opened = 0;
  };
  // One scan on a session of its own, so that its counters are this scan's.
  Scanned scan(const std::string& server_id, std::int64_t now, std::vector<std::string> projects = {},
               DetailOptions options = {}) {
    auto s = open_sftp(connection_);
    Scanned out;
    // The window covers the seven days up to now. Its end is exclusive, so now + 1 keeps a record
    // stamped exactly now.
    out.detail = rt_.run(scan_remote_usage_detail(patient_scan(s), server_id, std::move(projects),
                                                  DetailWindow{now - 7 * 86'400'000LL, now + 1, now},
                                                  std::move(options)));
    out.bytes_read = s->bytes_read();
    out.files_opened = s->files_opened();
    return out;
  }

  ssh::SharedConnection connection_;
};

// Rows are compared by position, so their order must match too. The host is checked apart: it is
// empty in a remote row, while the local scan writes "local". ASSERT_EQ leaves this helper when
// the counts differ, which keeps the loop from indexing past the shorter list.
void expect_same_rows(const std::vector<UsageRow>& local, const std::vector<UsageRow>& remote) {
  ASSERT_EQ(local.size(), remote.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(remote[i].host, "");
    EXPECT_EQ(local[i].agent, remote[i].agent);
    EXPECT_EQ(local[i].model, remote[i].model);
    EXPECT_EQ(local[i].day, remote[i].day);
    EXPECT_EQ(local[i].project, remote[i].project);
    EXPECT_EQ(local[i].input, remote[i].input);
    EXPECT_EQ(local[i].output, remote[i].output);
    EXPECT_EQ(local[i].cache_read, remote[i].cache_read);
    EXPECT_EQ(local[i].cache_write, remote[i].cache_write);
    EXPECT_DOUBLE_EQ(local[i].cost_usd, remote[i].cost_usd);
    EXPECT_EQ(local[i].messages, remote[i].messages);
  }
}

void expect_same_detail(const UsageDetail& want, const UsageDetail& got) {
  expect_same_rows(want.rows, got.rows);
  EXPECT_EQ(got.agents, want.agents);
  ASSERT_EQ(got.recent.size(), want.recent.size());
  for (std::size_t i = 0; i < want.recent.size(); ++i) {
    EXPECT_EQ(got.recent[i].agent, want.recent[i].agent);
    EXPECT_EQ(got.recent[i].start_ms, want.recent[i].start_ms);
    EXPECT_DOUBLE_EQ(got.recent[i].cost_usd, want.recent[i].cost_usd);
    EXPECT_EQ(got.recent[i].tokens, want.recent[i].tokens);
  }
}

TEST_F(RemoteDetailTest, SameFiguresAsTheLocalScanOfTheSameHome) {
  // These variables can point the local scan at folders outside home_, while the server's logs lie
  // in the default places below it.
  for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
  const std::int64_t now = now_ms();
  const std::int64_t day = 86'400'000;
  // The first record is three days old: inside the window, but long before the recent hours.
  // Message "b" appears twice, a minute apart, so both scans have to settle a repeated id alike.
  write(".claude/projects/p1/a.jsonl", claude_line(now - 3 * day, 10, "a", "/w/app/src") +
                                           claude_line(now - 30 * kMinuteMs, 20, "b", "/w/other") +
                                           claude_line(now - 29 * kMinuteMs, 20, "b", "/w/other"));
  write(".claude/projects/p1/sub/deeper/b.jsonl",
        claude_line(now - 2 * kMinuteMs, 5, "c", "/w/app", "claude-opus-4-1"));
  write(".codex/sessions/2026/12/15/r.jsonl", codex_log(now - 90 * kMinuteMs, 40));
  // Named by the SHA-256 of "/w/app", without a .project_root.
  write(".gemini/tmp/ece9371bedcbc1139e32f73cc67f0e41d989923d6c820725b6bc0a499922f610/chats/session-1.json",
        gemini_chat("g1", now - 5 * kMinuteMs, 3));
  // The spaces and the line feed have to be stripped from the marker, and /w/other/sub lies below
  // the listed project /w/other.
  write(".gemini/tmp/other/.project_root", "  /w/other/sub \n");
  write(".gemini/tmp/other/chats/session-2.jsonl", gemini_chat("g2", now - 6 * kMinuteMs, 4));
  // Neither a marker nor a hash as the folder name: nothing here tells the project.
  write(".gemini/tmp/nomarker/chats/session-3.json", gemini_chat("g3", now - 7 * kMinuteMs, 6));
  // The trailing slash must make no difference: "/w/app/" has to match records of /w/app.
  const std::vector<std::string> projects{"/w/app/", "/w/other"};

  LocalUsageOptions options;
  options.roots = [h = home_] { return agent_log_roots(h); };
  options.now_ms = [now] { return now; };
  options.warm_up = false;
  LocalUsage local(options);

  const char* saved_tz = std::getenv("TZ");
  // A copy, because the setenv calls below may overwrite or free what getenv pointed to.
  const std::optional<std::string> tz_before = saved_tz ? std::optional<std::string>(saved_tz) : std::nullopt;
  // Rows carry a local calendar day, and Kiritimati is 14 hours ahead of UTC: a record of 12:00
  // UTC belongs to the next day there. The second round meets caches filled in the first, so a day
  // worked out under UTC must not survive in them.
  for (const char* tz : {"UTC", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(tz);
    ::setenv("TZ", tz, 1);
    ::tzset();
    const UsageDetail want = local.scan_usage_window(now - 7 * day, now + 1, projects);
    const UsageDetail got = scan("equal", now, projects).detail;
    // Two empty answers would compare equal and prove nothing.
    ASSERT_FALSE(want.rows.empty());
    expect_same_detail(want, got);
  }
  if (tz_before)
    ::setenv("TZ", tz_before->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();

  // Where servers are read differently: an upper-case ".JSONL" counts on
  // this PC but not on a server.
  write(".claude/projects/p1/upper.JSONL", claude_line(now - kMinuteMs, 9, "u", "/w/app"));
  EXPECT_EQ(messages(local.scan_usage_window(now - 7 * day, now + 1, projects)),
            messages(scan("equal", now, projects).detail) + 1);
}

// One log goes through growth, a half line, truncation, a large jump and deletion under one server
// id. Each scan starts from what the one before left in the cache, so the order of the steps
// matters.
TEST_F(RemoteDetailTest, RepeatedScansMoveOnlyWhatWasAppended) {
  const std::int64_t now = now_ms();
  const std::string first =
      claude_line(now - 9 * kMinuteMs, 10, "a") + claude_line(now - 8 * kMinuteMs, 10, "b");
  const auto path = write(".claude/projects/p/a.jsonl", first);
  const std::string rel = ".claude/projects/p/a.jsonl";

  auto s1 = scan("inc", now);
  EXPECT_EQ(s1.bytes_read, first.size());
  EXPECT_EQ(messages(s1.detail), 2u);

  auto s2 = scan("inc", now);
  EXPECT_EQ(s2.bytes_read, 0u);
  // An unchanged file is not even opened; its two messages come out of the cache.
  EXPECT_EQ(s2.files_opened, 0u);
  EXPECT_EQ(messages(s2.detail), 2u);

  const std::string line = claude_line(now - 7 * kMinuteMs, 10, "c");
  append(rel, line);
  auto s3 = scan("inc", now);
  EXPECT_EQ(s3.bytes_read, line.size());
  EXPECT_EQ(messages(s3.detail), 3u);

  // A half line waits for its line feed, and is then read whole.
  const std::string next = claude_line(now - 6 * kMinuteMs, 10, "d");
  const std::string half = next.substr(0, next.size() / 2);
  append(rel, half);
  auto s4 = scan("inc", now);
  EXPECT_EQ(s4.bytes_read, half.size());
  EXPECT_EQ(messages(s4.detail), 3u);
  append(rel, next.substr(half.size()));
  auto s5 = scan("inc", now);
  // The whole line, not just its second half: the resume point stays right after the last line
  // feed, so the half fetched by the scan before is fetched again.
  EXPECT_EQ(s5.bytes_read, next.size());
  EXPECT_EQ(messages(s5.detail), 4u);

  // Truncated: read again from the start.
  const std::string shorter = claude_line(now - 5 * kMinuteMs, 10, "e");
  write(rel, shorter);
  auto s6 = scan("inc", now);
  EXPECT_EQ(s6.bytes_read, shorter.size());
  // The four earlier messages must go; keeping them would give 5.
  EXPECT_EQ(messages(s6.detail), 1u);

  // More than 32 MiB appended: the entry starts over from the last 32 MiB.
  const std::string tail = claude_line(now - 4 * kMinuteMs, 10, "f");
  // The growth is 32 MiB plus the length of tail, just over the limit. The last 32 MiB therefore
  // begin inside the filler and leave out message "e", so "f" alone is counted. Filler lines are
  // no JSON and yield no record.
  append(rel, filler(k32MiB) + tail);
  auto s7 = scan("inc", now);
  EXPECT_EQ(s7.bytes_read, k32MiB);
  EXPECT_EQ(messages(s7.detail), 1u);

  // Deleted: its records go.
  fs::remove(path);
  auto s8 = scan("inc", now);
  EXPECT_TRUE(s8.detail.rows.empty());
  EXPECT_EQ(remote_cached_files("inc"), 0u);
}

TEST_F(RemoteDetailTest, SeveralFilesInFlightAnswerWhatOneAtATimeAnswers) {
  const std::int64_t now = now_ms();
  std::vector<std::string> logs;
  for (int i = 0; i < 9; ++i) {
    const std::string rel = fmt::format(".claude/projects/p{}/s{}.jsonl", i % 3, i);
    // Sizes differ by orders of magnitude, so later files land before earlier ones.
    std::string text = claude_line(now - (20 + i) * kMinuteMs, 10 + i, fmt::format("a{}", i), "/w/app");
    // Files get 0, 2000 or 4000 extra lines by i % 3, three files of each size, which makes 3 ×
    // 6000 = 18000 extra messages.
    for (int k = 0; k < (i % 3) * 2000; ++k)
      text += claude_line(now - (40 + i) * kMinuteMs, 1, fmt::format("f{}-{}", i, k), "/w/app");
    write(rel, text);
    logs.push_back(rel);
  }
  write(".codex/sessions/2026/12/15/r.jsonl", codex_log(now - 90 * kMinuteMs, 40));
  write(".codex/sessions/2026/12/15/t.jsonl", codex_log(now - 80 * kMinuteMs, 70));
  // Old files are not read, a link is followed, a FIFO never opened.
  set_mtime(write(".claude/projects/old/o.jsonl", claude_line(now - 30 * 86'400'000LL, 5, "o")),
            now - 30 * 86'400'000LL);
  fs::create_symlink(home_ / logs[0], home_ / ".claude/projects/link.jsonl");
  ASSERT_EQ(::mkfifo((home_ / ".claude/projects/p1/fifo.jsonl").c_str(), 0644), 0);
  // The link and the FIFO were made after the last write, which is what hands the tree to the test
  // account.
  own();

  boost::asio::thread_pool workers(2);
  struct Way {
    // Doubles as the server id, so each way starts with an empty cache of its own and has to read
    // everything.
    const char* id;
    DetailOptions options;
  };
  const Way ways[] = {
      {"one", DetailOptions{1, 134'217'728, {}}},
      {"four", DetailOptions{4, 134'217'728, workers.get_executor()}},
      {"all", DetailOptions{64, 134'217'728, workers.get_executor()}},
      // A byte cap below every file: one at a time whatever the count.
      {"tight", DetailOptions{8, 1, workers.get_executor()}},
  };
  std::vector<Scanned> first;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.id);
    first.push_back(scan(way.id, now, {"/w/app"}, way.options));
    expect_same_detail(first.front().detail, first.back().detail);
    EXPECT_EQ(first.back().bytes_read, first.front().bytes_read);
  }
  // The link's copy of the first log is counted once.
  EXPECT_EQ(messages(first.front().detail), 9u + 18000u + 2u);

  // Appended lines are read once, whichever way.
  std::uint64_t appended = 0;
  for (int i : {0, 4, 8}) {
    const std::string line = claude_line(now - 5 * kMinuteMs, 3, fmt::format("n{}", i), "/w/app");
    append(logs[static_cast<std::size_t>(i)], line);
    appended += line.size();
  }
  for (std::size_t w = 0; w < std::size(ways); ++w) {
    SCOPED_TRACE(ways[w].id);
    const Scanned again = scan(ways[w].id, now, {"/w/app"}, ways[w].options);
    // The link names the first log again, so its appended line is read twice.
    const std::uint64_t via_link = claude_line(now - 5 * kMinuteMs, 3, "n0", "/w/app").size();
    EXPECT_EQ(again.bytes_read, appended + via_link);
    // Three, not four: the line read through the link carries the same id "n0" and counts once.
    EXPECT_EQ(messages(again.detail), messages(first[w].detail) + 3u);
  }
  workers.join();
}

TEST_F(RemoteDetailTest, ServerWithoutLogFoldersAnswersNothing) {
  auto s = scan("none", now_ms());
  EXPECT_TRUE(s.detail.rows.empty());
  EXPECT_TRUE(s.detail.recent.empty());
  EXPECT_TRUE(s.detail.agents.empty());
}

TEST_F(RemoteDetailTest, GeminiFilesAreReadAgainOnlyWhenChangedAndTheMarkerOnlyWhenNeeded) {
  const std::int64_t now = now_ms();
  write(".gemini/tmp/f/.project_root", "/w/app\n");
  write(".gemini/tmp/f/chats/a.json", gemini_chat("g1", now - kMinuteMs, 3));
  auto s1 = scan("gem", now, {"/w/app"});
  ASSERT_EQ(s1.detail.rows.size(), 1u);
  EXPECT_EQ(s1.detail.rows[0].project, "/w/app");
  EXPECT_EQ(s1.files_opened, 2u);  // the chat and its folder's marker
  auto s2 = scan("gem", now, {"/w/app"});
  // Neither the chat nor its marker is opened again, and the row is still there.
  EXPECT_EQ(s2.files_opened, 0u);
  EXPECT_EQ(s2.detail.rows.size(), 1u);
}

TEST_F(RemoteDetailTest, AnEmptyServerIdIsNeverCached) {
  const std::int64_t now = now_ms();
  const std::string text = claude_line(now - kMinuteMs, 10, "a");
  write(".claude/projects/p/a.jsonl", text);
  EXPECT_EQ(messages(scan("", now).detail), 1u);
  EXPECT_EQ(remote_cached_files(""), 0u);
  EXPECT_EQ(scan("", now).bytes_read, text.size());
}

TEST_F(RemoteDetailTest, OverlappingScansStartEmptyAndTheLastToEndWins) {
  const std::int64_t now = now_ms();
  const std::string text = claude_line(now - kMinuteMs, 10, "a");
  write(".claude/projects/p/a.jsonl", text);
  scan("ov", now);
  ASSERT_EQ(remote_cached_files("ov"), 1u);
  {
    // A scan still running holds the server's files...
    RemoteUsageLease running("ov");
    // Taking the lease moved the cached file out of the shared cache and into the lease.
    EXPECT_EQ(running.files().size(), 1u);
    // ...so one that starts meanwhile reads everything again.
    EXPECT_EQ(scan("ov", now).bytes_read, text.size());
    EXPECT_EQ(remote_cached_files("ov"), 1u);
    // Emptied so that the two maps can be told apart: the inner scan left one file in the cache,
    // and the lease puts back none when it ends.
    running.files().clear();
  }
  // The running scan ended last: its (emptied) map is what stays.
  EXPECT_EQ(remote_cached_files("ov"), 0u);
}

TEST_F(RemoteDetailTest, AScanStoppedAtItsLimitKeepsWhatItReadAndTheNextReadsTheRest) {
  const std::int64_t now = now_ms();
  std::string text;
  // The shift binds tighter than <, so the text grows to 30 × 1024 × 1024 bytes. That stays below
  // 32 MiB, so a later scan is not cut down to a tail. Ids differ from line to line, which makes
  // the line count the message count.
  for (int i = 0; text.size() < 30u << 20; ++i)
    text += claude_line(now - kMinuteMs, 1, fmt::format("m{}", i));
  const std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  write(".claude/projects/p/a.jsonl", text);

  ssh::SftpSettings settings;
  settings.reply_limit = corvella::testing::kPatience;
  settings.read_ahead = 1;  // one reply at a time: the stop lands mid-file
  auto s = rt_.run(ssh::sftp_setup_timed("sftp setup", connection_, corvella::testing::kPatience, settings));
  ASSERT_TRUE(s) << s.error();
  const RemoteScan limited{*s, ssh::Deadline(ssh::Clock::now() + std::chrono::seconds(20))};
  // Runs on the runtime's executor, so that this thread is free to stop the server meanwhile.
  auto running = boost::asio::co_spawn(
      rt_.executor(),
      scan_remote_usage_detail(limited, "cut", {}, DetailWindow{now - 86'400'000, now + 1, now}),
      boost::asio::use_future);
  corvella::testing::eventually([&] { return (*s)->bytes_read() > 0; }, corvella::testing::kPatience,
                                std::chrono::milliseconds(1));
  const auto stopped = server_->processes_named("sftp-server");
  // A stopped process keeps its connection but sends no replies, so the scan has to end by its own
  // 20-second deadline.
  for (const auto& own : stopped) own.signal(SIGSTOP);
  const UsageDetail cut = running.get();
  // Resumed after the scan has returned; earlier, new replies could let it finish the file.
  for (const auto& own : stopped) own.signal(SIGCONT);
  const std::uint64_t first_read = (*s)->bytes_read();
  // Had the whole file arrived before the stop, the checks below would prove nothing.
  ASSERT_LT(first_read, text.size());
  EXPECT_EQ(remote_cached_files("cut"), 1u);

  auto next = scan("cut", now);
  EXPECT_LT(messages(cut), lines);
  EXPECT_EQ(messages(next.detail), lines);
  // The rest, from the last whole line the stopped scan took.
  EXPECT_LE(next.bytes_read, text.size() - first_read + 4096);
  // If 10,000,000 bytes had arrived and the last whole line ended at 9,999,900, the next scan
  // would repeat those 100 bytes. It can thus read a little more than the remainder, but not less.
  EXPECT_GE(next.bytes_read, text.size() - first_read);
}

}  // namespace
}  // namespace corvella::usage::remote
