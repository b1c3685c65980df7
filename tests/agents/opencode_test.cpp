/*
 * Runs a shell script in place of the opencode program and checks how its output, failures, time
 * limits and leftover processes are turned into an OpencodeOutcome. The fixture installs the
 * script in a temporary home and steers it through environment variables, which the script reads
 * anew at each start. It logs each start, so the cache tests can tell a stored answer from a new
 * run by counting lines. The tests without the fixture call the cache, the escape stripping and
 * the export parser directly, with no process involved.
 */
#include "support/own_process.hpp"
#include "agents/opencode_export.hpp"
#include "agents/opencode_runner.hpp"
#include "agents/reply_local.hpp"
#include "common/unicode.hpp"
#include "fixture.hpp"
#include "support/complete_lines.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace corvella::agents {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// A stand-in for the `opencode` program: what it does is chosen through
// FAKE_OPENCODE_MODE; every run is logged to FAKE_OPENCODE_LOG.
constexpr std::string_view kFakeOpencode = R"FAKE(#!/bin/sh
echo "$*" >> "$FAKE_OPENCODE_LOG"
case "$FAKE_OPENCODE_MODE" in
  export)
    echo "INFO  starting up, migrating"
    cat "$FAKE_OPENCODE_EXPORT" ;;
  big)
    head -c 300000 /dev/zero | tr '\0' 'o'
    i=0; while [ $i -lt 20000 ]; do echo "warning $i"; i=$((i+1)); done >&2
    if [ -n "$FAKE_OPENCODE_EXIT" ]; then exit "$FAKE_OPENCODE_EXIT"; fi ;;
  fail)
    printf 'first complaint\n\033[1;31mError:\033[0m  session  not found \n\n\n' >&2
    exit 3 ;;
  silent)
    exit 4 ;;
  sleep)
    echo $$ > "$FAKE_OPENCODE_PIDS"
    sleep 30 ;;
  grandchild)
    sleep 30 &
    echo $! > "$FAKE_OPENCODE_PIDS"
    echo '{"messages":[]}' ;;
  touchdb)
    echo x >> "$XDG_DATA_HOME/opencode/opencode.db"
    echo '{"messages":[]}' ;;
  *)
    echo '{"messages":[]}' ;;
esac
)FAKE";

// Gives each test its own home with the script installed. The environment belongs to the whole
// test program, so tests built on this fixture cannot run side by side in one process.
class Opencode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Moves opencode's data folder into the temporary home, so the database a cache test writes is
    // the one that gets stamped and a real one on the machine is left alone.
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("FAKE_OPENCODE_LOG", (home_ / "runs.log").c_str(), 1);
    setenv("FAKE_OPENCODE_PIDS", (home_ / "pids").c_str(), 1);
    setenv("FAKE_OPENCODE_EXPORT", (home_ / "export.json").c_str(), 1);
    setenv("FAKE_OPENCODE_MODE", "plain", 1);
    // A PATH that is not set is saved as an empty string, since building a std::string from a null
    // pointer is undefined.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    install(".opencode/bin/opencode");
  }
  // Only what could affect other tests is put back. The script's own variables stay set, and the
  // next SetUp overwrites them.
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  // Writes the script at a path relative to the home and makes it executable for its owner;
  // without that bit it could not be started as a program.
  void install(const fs::path& rel) {
    const fs::path p = home_.write(rel, kFakeOpencode);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  void mode(const char* m) { setenv("FAKE_OPENCODE_MODE", m, 1); }
  // The script appends its arguments as one line before it looks at the mode, so failed and
  // timed-out runs count as well.
  int runs() const { return static_cast<int>(corvella::testing::complete_lines(home_ / "runs.log").size()); }
  std::vector<std::string> args(std::initializer_list<const char*> a) { return {a.begin(), a.end()}; }
  // True once the process is gone (killed and reaped by whoever adopted it).
  static bool process_ends(pid_t pid) {
    // Waits up to 500 * 10 ms, about five seconds. A zombie counts as ended, because when it is
    // reaped is up to its parent.
    for (int i = 0; i < 500; ++i) {
      const auto mark = corvella::testing::process_mark(pid);
      if (!mark || mark->state == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Gives 0 if the file is missing or holds no number. Callers check for a positive value first,
  // as 0 names no recorded process.
  pid_t recorded_pid() const {
    std::ifstream f(home_ / "pids");
    pid_t pid = 0;
    f >> pid;
    return pid;
  }

  TempHome home_;
  std::string saved_path_;
};

TEST_F(Opencode, FindsTheProgramInTheUsualFoldersThenOnPath) {
  EXPECT_EQ(find_opencode_program(home_.path()), home_ / ".opencode/bin/opencode");
  // The file has to go first so that a folder can take its name.
  fs::remove(home_ / ".opencode/bin/opencode");
  fs::create_directories(home_ / ".opencode/bin/opencode");  // a folder of that name is passed over
  install(".bun/bin/opencode");
  EXPECT_EQ(find_opencode_program(home_.path()), home_ / ".bun/bin/opencode");
  fs::remove(home_ / ".bun/bin/opencode");
  install("elsewhere/opencode");
  // The first PATH entry does not exist, so the search has to go on to the second.
  setenv("PATH", ("/nonexistent:" + (home_ / "elsewhere").string()).c_str(), 1);
  EXPECT_EQ(find_opencode_program(home_.path()), home_ / "elsewhere/opencode");
}

TEST_F(Opencode, NotInstalledAnywhereGivesTheShellsComplaint) {
  fs::remove(home_ / ".opencode/bin/opencode");
  setenv("PATH", "/nonexistent", 1);
  const auto out = run_opencode_cli(home_.path(), "k-missing", args({"export", "x"}));
  EXPECT_FALSE(out.ok);
  // Only a part of the message is compared, because what stands before it may differ from shell to
  // shell.
  EXPECT_NE(out.text.find("opencode: not found"), std::string::npos) << out.text;
}

TEST_F(Opencode, OutcomesOfRuns) {
  mode("fail");
  // The script writes two complaints and some empty lines. The message is the last line that is
  // not blank, with colour codes and outer blanks removed; the double blanks inside it stay.
  auto out = run_opencode_cli(home_.path(), "k1", args({"export", "a"}));
  EXPECT_EQ(out, OpencodeOutcome::failure("Error:  session  not found"));
  // Nothing was written to standard error, so the exit code has to serve as the message.
  mode("silent");
  EXPECT_EQ(run_opencode_cli(home_.path(), "k2", args({})),
            OpencodeOutcome::failure("opencode exited with exit code: 4"));

  // Large output on both pipes is drained; standard error is kept to 64 KiB.
  mode("big");
  out = run_opencode_cli(home_.path(), "k3", args({}));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.text, std::string(300000, 'o'));
  // The same output now ends in a failure, which makes the kept part of standard error visible as
  // the message.
  setenv("FAKE_OPENCODE_EXIT", "2", 1);
  out = run_opencode_cli(home_.path(), "k4", args({}));
  unsetenv("FAKE_OPENCODE_EXIT");
  std::string noisy;
  for (int i = 0; i < 20000; ++i) noisy += "warning " + std::to_string(i) + "\n";
  noisy.resize(65536);  // what is kept; its last line is cut
  EXPECT_EQ(out, OpencodeOutcome::failure(
                     std::string(common::trim_white_space(noisy.substr(noisy.rfind('\n') + 1)))));
  EXPECT_EQ(opencode_failure_message("", true, 9), "opencode exited with signal: 9 (SIGKILL)");
}

TEST_F(Opencode, TimeOutKillsTheProcessGroup) {
  mode("sleep");
  // Two seconds leave the script time to record its process id, and are far less than the 30 it
  // would sleep.
  const auto out = run_opencode_cli(home_.path(), "k-sleep", args({}), std::chrono::seconds(2));
  EXPECT_EQ(out, OpencodeOutcome::failure("opencode timed out"));
  const pid_t pid = recorded_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_ends(pid));
}

// The background sleep inherits the script's output pipe. A reader waiting for the end of that
// pipe would be held for 30 seconds after the script itself has exited.
TEST_F(Opencode, AGrandchildHoldingThePipesIsEndedWithTheRun) {
  mode("grandchild");
  // A limit far beyond the test's patience: the run must end because the
  // group is killed when the program exits, not because time ran out.
  const auto out = run_opencode_cli(home_.path(), "k-gc", args({}), std::chrono::minutes(10));
  // The output written before the group was killed is kept, and the kill does not turn the run
  // into a failure.
  EXPECT_EQ(out, OpencodeOutcome::success("{\"messages\":[]}\n"));
  const pid_t pid = recorded_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_ends(pid));
}

TEST_F(Opencode, CacheNeedsTheDatabaseStamp) {
  // No cache is handed in, so stored outcomes outlive a single call. The tests use different keys
  // to stay clear of each other's entries.
  EXPECT_EQ(run_opencode_cli(home_.path(), "c1", args({})).ok, true);
  EXPECT_EQ(run_opencode_cli(home_.path(), "c1", args({})).ok, true);
  EXPECT_EQ(runs(), 2);  // no opencode.db: nothing is cached

  home_.write("data/opencode/opencode.db", "db");
  // The first call runs the program and stores its outcome; the second finds key and stamp
  // unchanged, so the count rises by one only.
  run_opencode_cli(home_.path(), "c1", args({}));
  run_opencode_cli(home_.path(), "c1", args({}));
  EXPECT_EQ(runs(), 3);
  home_.write("data/opencode/opencode.db-wal", "wal");  // a new WAL changes the stamp
  run_opencode_cli(home_.path(), "c1", args({}));
  EXPECT_EQ(runs(), 4);

  // A run that changes the database keeps the earlier entries usable.
  mode("touchdb");
  run_opencode_cli(home_.path(), "c2", args({}));
  EXPECT_EQ(runs(), 5);
  mode("plain");
  // The database differs from the one c1 was stored under, yet neither call starts the program:
  // c1's entry was moved to the new stamp and c2's was stored under it.
  run_opencode_cli(home_.path(), "c1", args({}));
  run_opencode_cli(home_.path(), "c2", args({}));
  EXPECT_EQ(runs(), 5);
}

TEST(OpencodeCache, AgeAndSize) {
  OpencodeOutputCache cache;
  // The two stamps differ in a single number, which is enough for a miss.
  const DbStamp s1{{1, 2}, {0, 0}}, s2{{1, 3}, {0, 0}};
  // Times are passed in by the caller, so the age limit is checked without waiting. An entry is
  // good at 9,900 ms and too old at exactly 10,000.
  const auto t0 = OpencodeOutputCache::Clock::now();
  cache.store("k", s1, OpencodeOutcome::success("out"), t0);
  EXPECT_TRUE(cache.lookup("k", s1, t0 + std::chrono::milliseconds(9900)));
  EXPECT_FALSE(cache.lookup("k", s1, t0 + std::chrono::milliseconds(10000)));
  EXPECT_FALSE(cache.lookup("k", s2, t0));
  // Moves entries from one stamp to the other. The entry is still there, so the failed lookups
  // above did not remove it.
  cache.restamp(s1, s2);
  EXPECT_TRUE(cache.lookup("k", s2, t0));
  // With "k" already stored, these 63 keys bring the cache to 64.
  for (int i = 0; i < 63; ++i) cache.store("k" + std::to_string(i), s1, OpencodeOutcome::failure("f"), t0);
  // Storing under a known key replaces its entry, so a full cache is not emptied for it.
  cache.store("k", s1, OpencodeOutcome::success("again"), t0);
  EXPECT_EQ(cache.size(), 64u);
  // A new key in a full cache clears it first, leaving only the entry just stored.
  cache.store("new", s1, OpencodeOutcome::success("x"), t0);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(OpencodeText, StripEscapeSequences) {
  EXPECT_EQ(strip_escape_sequences("\x1b[1;31mred\x1b[0m plain"), "red plain");
  // A sequence cut off by the end of the text is dropped to the end.
  EXPECT_EQ(strip_escape_sequences("a\x1b[12"), "a");
  // An escape character with no bracket behind it is removed alone. The literal is split because b
  // and c are hex digits and would otherwise be read as part of \x1b.
  EXPECT_EQ(strip_escape_sequences("a\x1b"
                                   "b\x1b\x1b"
                                   "c\x1b"),
            "abc");
}

TEST(OpencodeText, ParseExport) {
  // In the long case, text parts of one message are joined by an empty line. System messages,
  // messages without info, blank text and synthetic parts are left out. The ignored flag holds the
  // string "yes", not true, so that part is kept, blanks included.
  const struct {
    const char* name;
    std::string text;
    OpencodeOutcome out;
  } cases[] = {
      {"no json", "nothing here", OpencodeOutcome::failure("opencode export printed no JSON")},
      {"not an object with messages", "log {\"info\":1}",
       OpencodeOutcome::failure("opencode export has no messages")},
      {"empty messages", "{\"messages\":[]}", OpencodeOutcome::success("")},
      {"turns",
       "banner\n{\"messages\":["
       "{\"info\":{\"role\":\"user\"},\"parts\":[{\"type\":\"text\",\"text\":\"q "
       "\\\"1\\\"\"},{\"type\":\"file\",\"text\":\"x\"},{\"type\":\"text\",\"text\":\"q2\"}]},"
       "{\"info\":{\"role\":\"system\"},\"parts\":[{\"type\":\"text\",\"text\":\"sys\"}]},"
       "{\"parts\":[{\"type\":\"text\",\"text\":\"no info\"}]},"
       "{\"info\":{\"role\":\"assistant\"},\"parts\":[{\"type\":\"text\",\"text\":\"hidden\",\"synthetic\":"
       "true}]},"
       "{\"info\":{\"role\":\"assistant\"},\"parts\":[{\"type\":\"text\",\"text\":\"  \"}]},"
       "{\"info\":{\"role\":\"assistant\"},\"parts\":[{\"type\":\"text\",\"text\":\" a "
       "\",\"ignored\":\"yes\"}]}]}\n",
       OpencodeOutcome::success("{\"message\":{\"content\":\"q \\\"1\\\"\\n\\nq2\"},\"type\":\"user\"}\n"
                                "{\"message\":{\"content\":\" a \"},\"type\":\"assistant\"}\n")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_opencode_export(c.text), c.out) << c.name;
  // A newline after the JSON is accepted, but other text is an error. Only our prefix is compared,
  // since the rest is the detail of the failure.
  const auto trailing = parse_opencode_export("{\"messages\":[]} extra");
  EXPECT_FALSE(trailing.ok);
  EXPECT_TRUE(trailing.text.starts_with("opencode export: ")) << trailing.text;
}

TEST_F(Opencode, ExportExistenceAndReplies) {
  home_.write("export.json",
              "{\"messages\":[{\"info\":{\"role\":\"user\"},\"parts\":[{\"type\":\"text\",\"text\":\"go "
              "[oc-key]\"}]},"
              "{\"info\":{\"role\":\"assistant\"},\"parts\":[{\"type\":\"text\",\"text\":\"done it\"}]}]}");
  mode("export");
  EXPECT_TRUE(conversation_exists(home_.path(), "opencode", "ses_000001"));
  // The key in the user's message picks the turn, and the reply is the assistant text that follows
  // it.
  EXPECT_EQ(read_reply_local(home_.path(), "opencode", "ses_000001", "[oc-key]").value(), "done it");
  // An unknown key is a successful read with no reply, unlike the failing program below, which
  // gives an error.
  EXPECT_EQ(read_reply_local(home_.path(), "opencode", "ses_000001", "[other]").value(), std::nullopt);
  const int before = runs();
  EXPECT_FALSE(conversation_exists(home_.path(), "opencode", "ab"));
  EXPECT_EQ(runs(), before);  // an invalid id never reaches the program
  mode("fail");
  EXPECT_FALSE(conversation_exists(home_.path(), "opencode", "ses_000002"));
  EXPECT_EQ(read_reply_local(home_.path(), "opencode", "ses_000002", "k").error(),
            "Error:  session  not found");
  // An empty file is enough for a conversation to exist, and only in the store of the agent asked
  // for.
  home_.write(".claude/projects/-w/conv-000001.jsonl", "");
  EXPECT_TRUE(conversation_exists(home_.path(), "claude", "conv-000001"));
  EXPECT_FALSE(conversation_exists(home_.path(), "codex", "conv-000001"));
}

}  // namespace
}  // namespace corvella::agents
