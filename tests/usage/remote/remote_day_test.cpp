// The 24-hour server report against a real sshd: what is counted, priced,
// de-duplicated and attributed, which files are opened at all, and how
// much of a long log is moved.

#include "usage/remote/remote_day.hpp"
#include "usage/prices.hpp"
#include "usage/readers.hpp"
#include "usage/remote/remote_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace corvella::usage::remote {
namespace {

using namespace testing;

constexpr std::int64_t kHourMs = 3'600'000;

// Builds one Claude log line with its line feed. An empty id, request or model leaves the key out
// altogether, so the reader meets a missing field and not an empty text. `extra` goes in as it
// stands and has to end with a comma, as in "costUSD":5.0, because "message" follows it.
std::string day_line(std::int64_t ts_ms, std::string_view id, std::string_view request,
                     std::string_view model, std::uint64_t input, std::uint64_t output, std::string_view cwd,
                     std::string_view extra = "") {
  const std::string model_key = model.empty() ? "" : fmt::format(R"("model":"{}",)", model);
  const std::string id_key = id.empty() ? "" : fmt::format(R"("id":"{}",)", id);
  const std::string request_key = request.empty() ? "" : fmt::format(R"("requestId":"{}",)", request);
  return fmt::format(
      R"({{"type":"assistant","timestamp":"{}",{}"cwd":"{}",{}"message":{{{}{}"usage":{{"input_tokens":{},"output_tokens":{}}}}}}})"
      "\n",
      rfc3339(ts_ms), request_key, cwd, extra, id_key, model_key, input, output);
}

// Two lines that belong together: the first gives folder and model, the second the token totals.
// With a single count in the log, the running total is also what was used.
std::string codex_log(std::int64_t ts_ms, std::uint64_t input, std::uint64_t output) {
  return fmt::format(
      R"({{"timestamp":"{0}","type":"turn_context","payload":{{"cwd":"/w/cx","model":"gpt-5-codex"}}}})"
      "\n"
      R"({{"timestamp":"{0}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{1},"cached_input_tokens":0,"output_tokens":{2},"reasoning_output_tokens":0}}}}}}}})"
      "\n",
      rfc3339(ts_ms), input, output);
}

// Works out the expected cost from the price table. For "claude-opus-4-1" with 1000 input and 10
// output tokens that is 0.015 + 0.00075 = 0.01575.
double priced(std::string_view model, std::uint64_t input, std::uint64_t output) {
  const ModelPrice p = model_prices(model);
  return static_cast<double>(input) * p.input / 1e6 + static_cast<double>(output) * p.output / 1e6;
}

// Lines that no reader counts, up to exactly `size` bytes with `head` and `tail`.
std::string padded(const std::string& head, const std::string& tail, std::size_t size) {
  // `head` has to end with a line feed. The filling does too, so `tail` starts on a line of its
  // own.
  std::string out = head;
  while (out.size() + tail.size() < size) {
    const std::size_t room = size - tail.size() - out.size();
    // The loop runs only while room is at least 1, so n - 1 cannot wrap; a gap of one byte is
    // filled by a bare line feed.
    const std::size_t n = std::min<std::size_t>(room, 4096);
    out.append(n - 1, 'x');
    out.push_back('\n');
  }
  return out + tail;
}

class RemoteDayTest : public RemoteHomeTest {
 protected:
  UsageReport scan(const ssh::SharedSftp& s, std::vector<std::string> projects) {
    // Nanoseconds since 1970 are about 1.8e18 today, within the 9.2e18 that 64 signed bits can
    // hold.
    const std::int64_t now_ns = now_ms() * 1'000'000;
    return rt_.run(scan_remote_usage(patient_scan(s), std::move(projects), now_ns));
  }
};

TEST_F(RemoteDayTest, CountsPricesDeduplicatesAndAttributesClaudeAndCodex) {
  const std::int64_t now = now_ms();
  const std::string h = home_.string();
  write(".claude/projects/p1/a.jsonl",
        day_line(now - kHourMs, "m1", "r1", "claude-opus-4-1", 1000, 10, h + "/work/app/src",
                 R"("costUSD":5.0,)") +
            // No id and no request: never a duplicate; no model: priced as sonnet.
            day_line(now - 2 * kHourMs, "", "", "", 7, 0, h + "/notes") + "  \r\n" +
            day_line(now - 2 * kHourMs, "", "", "", 7, 0, h + "/notes") +
            day_line(now - 25 * kHourMs, "m9", "r9", "claude-opus-4-1", 100, 0, h) +
            R"({"type":"assistant","timestamp":1765000000,"message":{"usage":{"input_tokens":3}}})"
            "\n" +
            day_line(now - kHourMs, "z", "z", "claude-opus-4-1", 0, 0, h) + "not json\n");
  // The same message and request in another folder counts once.
  write(".claude/projects/p2/b.jsonl", day_line(now - kHourMs, "m1", "r1", "claude-opus-4-1", 1000, 10, h));
  // Files in the root, deeper down or not named ".jsonl" are not read.
  write(".claude/projects/c.jsonl", day_line(now - kHourMs, "m3", "r3", "", 500, 0, h));
  // Claude logs are taken from exactly one folder level below "projects", while the Codex log
  // further down is found four levels below "sessions".
  write(".claude/projects/p1/deep/d.jsonl", day_line(now - kHourMs, "m4", "r4", "", 500, 0, h));
  write(".claude/projects/p1/upper.JSONL", day_line(now - kHourMs, "m5", "r5", "", 500, 0, h));
  write(".codex/sessions/2026/12/15/rollout.jsonl", codex_log(now - kHourMs, 40, 4));

  auto connection = connect();
  auto s = open_sftp(connection);
  // "~" also contains "~/work/app", but a record goes to the first folder that holds it. "m1"
  // lands in the first project only because p1 is counted before p2, whose copy has the home
  // itself as its folder.
  const UsageReport r = scan(s, {"~/work/app", "~", "/elsewhere"});

  std::vector<UsageRecord> codex;
  LogReaderState state;
  // The expected Codex numbers come from the local reader, run on the same text, so this test does
  // not depend on how that reader splits up the tokens.
  read_codex_usage(codex_log(now - kHourMs, 40, 4), state, codex);
  ASSERT_EQ(codex.size(), 1u);

  EXPECT_TRUE(r.total.found);
  EXPECT_EQ(r.total.messages, 4u);
  // 1000 from "m1" and 7 from each of the two lines without ids.
  EXPECT_EQ(r.total.input, 1014u + codex[0].input);
  EXPECT_EQ(r.total.output, 10u + codex[0].output);
  EXPECT_DOUBLE_EQ(r.total.cost_usd,
                   priced("claude-opus-4-1", 1000, 10) + 2 * priced("sonnet", 7, 0) + codex[0].cost_usd);
  ASSERT_EQ(r.by_project.size(), 3u);
  EXPECT_EQ(r.by_project[0].messages, 1u);
  EXPECT_EQ(r.by_project[0].input, 1000u);
  EXPECT_EQ(r.by_project[1].messages, 2u);  // "~" holds the rest of the home, Codex never
  EXPECT_EQ(r.by_project[1].input, 14u);
  EXPECT_EQ(r.by_project[2].messages, 0u);
  // Tells whether there are Claude logs at all, not whether the project has any use: "/elsewhere"
  // has no messages and is found too.
  for (const auto& p : r.by_project) EXPECT_TRUE(p.found);
  EXPECT_TRUE(r.recent.empty());
}

// Slashes after the tilde become one, and a trailing slash stays. A bare "~" turns into the home
// with a slash at its end, and with an empty home "~/a" is taken from the root.
TEST(RemoteProjects, TildeIsTheHomeAndOtherFoldersStayAsGiven) {
  const std::vector<std::string> in{"", "~", "~/work/app", "~//x/", "/abs/Path/", "rel"};
  EXPECT_EQ(
      expand_remote_projects("/home/u", in),
      (std::vector<std::string>{"", "/home/u/", "/home/u/work/app", "/home/u/x/", "/abs/Path/", "rel"}));
  EXPECT_EQ(expand_remote_projects("", std::vector<std::string>{"~/a"}), std::vector<std::string>{"/a"});
}

// The setup functions of the cases work through a RemoteDayCases&, where protected members of the
// base would be closed to them. The using lines open just those they call.
class RemoteDayCases : public RemoteDayTest {
 public:
  using RemoteHomeTest::own;
  using RemoteHomeTest::set_mtime;
  using RemoteHomeTest::write;
  const fs::path& home() const { return home_; }
};

// Each case starts from an empty home.
struct DayCase {
  const char* name;
  std::function<void(RemoteDayCases&, std::int64_t now)> setup;
  bool found;
  std::uint64_t messages;
  std::uint64_t input;
  std::uint64_t files_opened;
  // Without a value the number of bytes is not checked.
  std::optional<std::uint64_t> bytes_read;
};

TEST_F(RemoteDayCases, EdgeCases) {
  constexpr std::size_t kTail = 8'388'608;
  const DayCase cases[] = {
      {"codex without claude leaves found false",
       [](RemoteDayCases& c, std::int64_t now) {
         // Not even opened: without Claude logs the Codex ones are left alone, hence 0 files.
         c.write(".codex/sessions/a/r.jsonl", codex_log(now - kHourMs, 40, 4));
       },
       false, 0, 0, 0, std::nullopt},
      {"nothing recent: found, zero, and the old file never opened",
       [](RemoteDayCases& c, std::int64_t now) {
         const auto p =
             c.write(".claude/projects/p/a.jsonl", day_line(now - kHourMs, "a", "b", "", 5, 0, "/w"));
         // The line inside is only an hour old, so it is the file's modification time that rules
         // it out, before any of it is read.
         c.set_mtime(p, now - 25 * kHourMs);
         const auto q = c.write(".codex/sessions/r.jsonl", codex_log(now - kHourMs, 40, 4));
         c.set_mtime(q, now - 25 * kHourMs);
       },
       true, 0, 0, 0, std::nullopt},
      {"a 20 MiB log: only its last 8 MiB, after their first line feed",
       [](RemoteDayCases& c, std::int64_t now) {
         // Reading starts 12 MiB into the file, in the middle of a filler line, and the piece up
         // to the first line feed is dropped. The "h" line at the front is never seen, which
         // leaves the 2 tokens of "t".
         c.write(".claude/projects/p/a.jsonl",
                 padded(day_line(now - kHourMs, "h", "h", "", 1, 0, "/w"),
                        day_line(now - kHourMs, "t", "t", "", 2, 0, "/w"), 20 << 20));
       },
       true, 1, 2, 1, kTail},
      {"exactly 8 MiB is read whole",
       [](RemoteDayCases& c, std::int64_t now) {
         // Here the start is the start of the file, so no first line may be dropped: "h" and "t"
         // together give 3.
         c.write(".claude/projects/p/a.jsonl",
                 padded(day_line(now - kHourMs, "h", "h", "", 1, 0, "/w"),
                        day_line(now - kHourMs, "t", "t", "", 2, 0, "/w"), kTail));
       },
       true, 2, 3, 1, kTail},
      {"a FIFO is never opened, a link is followed",
       [](RemoteDayCases& c, std::int64_t now) {
         // The target lies outside the log folders and does not end in ".jsonl"; the name of the
         // link is what counts.
         const auto real = c.write("store/real.log", day_line(now - kHourMs, "l", "l", "", 5, 0, "/w"));
         const fs::path dir = c.home() / ".claude/projects/p";
         fs::create_directories(dir);
         // Opening a FIFO to read normally waits for a writer. There is none here, so a scan that
         // opened it could hang.
         ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0644), 0);
         fs::create_symlink(real, dir / "link.jsonl");
         fs::create_directories(c.home() / ".codex/sessions");
         ASSERT_EQ(::mkfifo((c.home() / ".codex/sessions/fifo.jsonl").c_str(), 0644), 0);
         c.own();
       },
       true, 1, 5, 1, std::nullopt},
  };
  // The cases share one connection, but each opens its own SFTP session, so that files_opened and
  // bytes_read start from zero.
  auto connection = connect();
  for (const auto& c : cases) {
    // Names the case in any failure below, as the checks are the same lines for each of them.
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(home_)) fs::remove_all(e.path());
    c.setup(*this, now_ms());
    auto s = open_sftp(connection);
    ASSERT_TRUE(s);
    const UsageReport r = scan(s, {"/w"});
    EXPECT_EQ(r.total.found, c.found);
    EXPECT_EQ(r.by_project.at(0).found, c.found);
    EXPECT_EQ(r.total.messages, c.messages);
    EXPECT_EQ(r.total.input, c.input);
    EXPECT_EQ(s->files_opened(), c.files_opened);
    if (c.bytes_read) EXPECT_EQ(s->bytes_read(), *c.bytes_read);
  }
}

class RealpathDenied : public RemoteDayTest {
 protected:
  // Has the SFTP server refuse the request that resolves a path, which is how the home is found.
  std::string sftp_command() const override { return RemoteHomeTest::sftp_command() + " -P realpath"; }
};

TEST_F(RealpathDenied, HomeFallsBackToTheRoot) {
  write(".claude/projects/p/a.jsonl", day_line(now_ms() - kHourMs, "a", "b", "", 5, 0, "/w"));
  auto connection = connect();
  auto s = open_sftp(connection);
  // The refusal is not an error for the caller: the home is an empty text, and the scan carries on
  // with paths below "/".
  EXPECT_EQ(rt_.run(resolve_remote_home(patient_scan(s))), "");
  // The logs are looked for below "/", where this machine has none.
  const UsageReport r = scan(s, {"~/w"});
  EXPECT_FALSE(r.total.found);
  EXPECT_EQ(r.total.messages, 0u);
  // The project still gets its row when no logs were found, so the answer keeps one entry for each
  // folder asked for.
  ASSERT_EQ(r.by_project.size(), 1u);
  EXPECT_FALSE(r.by_project[0].found);
}

}  // namespace
}  // namespace corvella::usage::remote
