// git and shell lines on this PC through the one runner: caps at
// character boundaries, invalid UTF-8, exit codes, signals, time-outs
// that end the whole process group, and start failures.

#include "git/local_run.hpp"
#include "git/repo_fixture.hpp"
#include "support/patience.hpp"

#include <gtest/gtest.h>

#include <signal.h>

namespace corvella::git {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(CharBoundary, CutsNeverSplitACharacter) {
  const std::string ae = "a\xC3\xA9";  // a, é
  EXPECT_EQ(tail_at_char_boundary(ae, 1), "");
  EXPECT_EQ(tail_at_char_boundary(ae, 2), "\xC3\xA9");
  EXPECT_EQ(tail_at_char_boundary(ae, 3), ae);
  EXPECT_EQ(head_at_char_boundary(ae, 2), "a");
  EXPECT_EQ(head_at_char_boundary(ae, 3), ae);
}

class LocalRun : public ::testing::Test {
 protected:
  std::expected<FanoutResult, std::string> git(std::vector<std::string> args,
                                               std::chrono::milliseconds limit = 60s,
                                               std::vector<std::pair<std::string, std::string>> env = {}) {
    return fanout_git_local(repo_.dir(), args, env, limit);
  }
  Repo repo_;
};

TEST_F(LocalRun, OutputAndErrorCapsFallOnCharacterBoundaries) {
  struct Case {
    const char* name;
    std::string content;  // printed on standard output by git show
    std::size_t out_size;
  };
  // 262144 bytes are kept; a two-byte character across that edge goes whole.
  const std::string across = std::string(262143, 'x') + "\xC3\xA9" + std::string(37855, 'y');
  const Case cases[] = {
      {"plain", std::string(300000, 'o'), 262144},
      {"across", across, 262143},
      {"short", "tiny\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(repo_.dir() / "big", c.content);
    repo_.git("add big");
    auto r = git({"cat-file", "blob", ":big"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->out.size(), c.out_size);
    EXPECT_EQ(r->out, c.content.substr(0, c.out_size));
  }
  // Errors keep their last 4000 bytes, the cut moved forward past a split
  // character: 10000 bytes whose last 4000 begin inside an é.
  const std::string err_line =
      "printf '%06000d' 0 | tr 0 e >&2; printf '\\303\\251' >&2; printf '%03999d' 0 | tr 0 z >&2";
  auto noisy = git({"-c", "alias.noisy=!" + err_line, "noisy"});
  ASSERT_TRUE(noisy.has_value()) << noisy.error();
  EXPECT_EQ(noisy->err, std::string(3999, 'z'));
}

TEST_F(LocalRun, InvalidUtf8BecomesReplacementCharacters) {
  write_file(repo_.dir() / "bin",
             "a\xFF"
             "b");
  repo_.git("add bin");
  auto r = git({"cat-file", "blob", ":bin"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out,
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(LocalRun, ExitCodesSignalsAndStartFailures) {
  auto fatal = git({"rev-parse", "--verify", "no-such-ref"});
  ASSERT_TRUE(fatal.has_value()) << fatal.error();
  EXPECT_EQ(fatal->code, 128);
  EXPECT_NE(fatal->err.find("fatal"), std::string::npos);

  auto killed = fanout_run_local(repo_.dir(), "kill -9 $$", 60s);
  ASSERT_TRUE(killed.has_value()) << killed.error();
  EXPECT_EQ(killed->code, 128 + SIGKILL);  // as a POSIX shell reports it

  auto missing = fanout_git_local(repo_.root() / "no-such-folder", {"status"}, {}, 60s);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("cannot run it: ")) << missing.error();
}

TEST_F(LocalRun, EnvironmentReachesGit) {
  auto r = git({"rev-parse", "--git-path", "index"}, 60s, {{"GIT_INDEX_FILE", "/tmp/elsewhere.idx"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "/tmp/elsewhere.idx\n");
}

TEST_F(LocalRun, TimeOutEndsTheWholeProcessGroup) {
  const auto pid_file = repo_.root() / "sleeper.pid";
  // The limit is sat out, so it is short; but the shell must have started
  // its sleeper and noted it within it, which takes a loaded machine more
  // than a second at times.
  auto r =
      fanout_run_local(repo_.dir(), "echo early; sleep 300 & echo $! > " + pid_file.string() + "; wait", 5s);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->code.has_value());
  EXPECT_EQ(r->out, "");  // what came before the limit is dropped
  const std::string noted = read_file(pid_file);
  ASSERT_FALSE(noted.empty()) << "the shell did not start its sleeper within the limit";
  const pid_t sleeper = std::stoi(noted);
  EXPECT_TRUE(corvella::testing::eventually([&] {
    // Gone, or a zombie waiting for its reaper: either way no longer running.
    const auto stat = read_file("/proc/" + std::to_string(sleeper) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
}

TEST_F(LocalRun, ShellLineKeepsTheLastBytesOfOutputThenErrors) {
  auto quiet = fanout_run_local(repo_.dir(), "printf '%07000d' 0", 60s);
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_EQ(quiet->out, std::string(6000, '0'));
  // A character split by the cut goes whole.
  auto split = fanout_run_local(repo_.dir(), "printf 'x\303\251'; printf '%05999d' 0", 60s);
  ASSERT_TRUE(split.has_value()) << split.error();
  EXPECT_EQ(split->out, std::string(5999, '0'));
  EXPECT_EQ(quiet->err, "");
  auto both = fanout_run_local(repo_.dir(), "echo out; echo err >&2; exit 3", 60s);
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->out, "out\n\nerr\n");
  EXPECT_EQ(both->code, 3);
}

TEST(LimitSecs, DefaultsZeroAndCap) {
  EXPECT_EQ(limit_secs(std::nullopt, 60), 60s);
  EXPECT_EQ(limit_secs(0, 60), 1s);
  EXPECT_EQ(limit_secs(5000, 60), 3600s);
}

}  // namespace
}  // namespace corvella::git
