// Server road against the loopback sshd: the capture script byte for
// byte, quoting of awkward folders and arguments, the server-side caps,
// snapshots and the worktree texts agreeing with this PC's, under login
// shells bash and dash.

#include "common/shell_quote.hpp"
#include "git/remote_run.hpp"
#include "git/repo_fixture.hpp"
#include "git/server_account.hpp"
#include "git/snapshot.hpp"
#include "git/worktree.hpp"
#include "ssh/dial_fixture.hpp"
#include "ssh/live_connections.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvella::git {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using git::testing::ensure_dash_account;
using git::testing::kDashUser;
using git::testing::read_file;
using git::testing::Repo;
using git::testing::write_file;

// Both streams go to temporary files so that the exit code can be printed first and each stream
// cut by itself: the first 56000 bytes of output, the last 4000 of errors. The code is saved
// straight after the git line, because the next command would overwrite $?. If cd fails, git is
// skipped, and the code and message of cd are reported instead. git appends to the error file that
// the cd step opened.
TEST(CaptureScript, GitRunExampleByteForByte) {
  EXPECT_EQ(
      remote_git_script("/srv/repo", {"status", "--porcelain"}, {}),
      "sh -c 'f=$(mktemp) && e=$(mktemp) || exit 1\n"
      "cd '\\''/srv/repo'\\'' 2>\"$e\" && git -c core.quotepath=off '\\''status'\\'' '\\''--porcelain'\\'' "
      ">\"$f\" 2>>\"$e\"\n"
      "c=$?\n"
      "printf '\\''__KX_EXIT=%s\\n'\\'' \"$c\"\n"
      "head -c 56000 \"$f\"\n"
      "printf '\\''\\n__KX_ERR\\n'\\''\n"
      "tail -c 4000 \"$e\"\n"
      "rm -f \"$f\" \"$e\"\n"
      "'");
  EXPECT_EQ(common::posix_quote("it's"), "'it'\\''s'");
  // The blank at the end lets assignments be joined and set directly before a command.
  EXPECT_EQ(env_assignment("GIT_INDEX_FILE", "/t"), "GIT_INDEX_FILE='/t' ");
}

TEST(CaptureOutput, SplitsAtMarkers) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> code;
    std::string out, err;
  };
  // The line feed before the error marker belongs to the marker, so "hello" keeps one of its two.
  // Blanks around the code are allowed; a doubled sign or a number beyond 32 bits gives no code.
  // Text without any marker counts as error text, so a message from the login shell is not lost.
  const Case cases[] = {
      {"__KX_EXIT=0\nhello\n\n__KX_ERR\nwarn", 0, "hello\n", "warn"},
      {"__KX_EXIT=128\n\n__KX_ERR\nfatal: x\n", 128, "", "fatal: x\n"},
      {"__KX_EXIT= -3 \nx", -3, "x", ""},
      {"__KX_EXIT=7", 7, "", ""},  // no newline after the code
      {"__KX_EXIT=+-1\n", std::nullopt, "", ""},
      {"__KX_EXIT=99999999999\n", std::nullopt, "", ""},
      // The command printed the marker itself: the last one is the script's.
      {"__KX_EXIT=0\na\n__KX_ERR\nb\n__KX_ERR\nc", 0, "a\n__KX_ERR\nb", "c"},
      {"no marker at all", std::nullopt, "", "no marker at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_capture_output(c.text);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.timed_out);
  }
  // Error text without markers is held to the same 4000 bytes that the script allows: 5000 go in,
  // 4000 come out.
  EXPECT_EQ(parse_capture_output(std::string(5000, 'x')).err.size(), 4000u);
}

class RemoteGit : public ssh::testing::DialTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The account is made before chown names it, and the reach is built last from the trusted server
  // and that user.
  void SetUp() override {
    DialTest::SetUp();
    ensure_dash_account();
    trust(server_);
    user_ = GetParam();
    // The account must own its repositories, or git refuses them as unsafe.
    ssh::testing::sh(fmt::format("chown -R {} {}", user_, repo_.root().string()));
    ::chmod(repo_.root().c_str(), 0755);
    reach_ = git::testing::saved_server_reach(options_, rt_.executor(), server_, user_);
  }
  // Files written or staged from this process belong to the test's own user. Call this after such
  // changes and before the next run on the server.
  void own() { ssh::testing::sh(fmt::format("chown -R {} {}", user_, repo_.root().string())); }
  // A failed run is recorded without ending the test, and the empty result keeps the checks that
  // follow from reading a missing value.
  FanoutResult git(const std::string& cwd, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    auto r = rt_.run(run_remote_script(reach_, "saved", remote_git_script(cwd, args, env), 60s));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(FanoutResult{});
  }
  // For scripts whose plain output is the answer, without the markers and the exit code of the
  // capture script.
  std::string text(std::string script) {
    auto r = rt_.run(run_server_script(reach_, "saved", std::move(script)));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
  }

  ssh::testing::Sshd server_;
  Repo repo_;
  std::string user_;
  ssh::ServerReach reach_;
};

TEST_P(RemoteGit, QuotingCapsAndCodes) {
  // A folder and arguments with a quote, a line feed, $ and ;.
  const auto odd = repo_.root() / "it's $x;\nhere";
  fs::create_directories(odd);
  ssh::testing::sh("git -C " + git::testing::shell_quoted(odd.string()) + " init -q -b main");
  own();
  const std::string arg = "a'b $HOME; c\nd";
  auto shown = git(odd.string(), {"rev-parse", "--sq-quote", arg});
  EXPECT_EQ(shown.code, 0);
  EXPECT_EQ(shown.out, " " + common::posix_quote(arg) + "\n");

  // git prints this path raw, so the line feed in the folder's name comes back as it is and the
  // whole text can be compared.
  const auto top = git(odd.string(), {"rev-parse", "--show-toplevel"});
  EXPECT_EQ(top.out, odd.string() + "\n");

  // The blank in the value would split an unquoted assignment in two.
  auto env =
      git(repo_.dir().string(), {"rev-parse", "--git-path", "index"}, {{"GIT_INDEX_FILE", "/tmp/x y.idx"}});
  EXPECT_EQ(env.out, "/tmp/x y.idx\n");

  // 70000 bytes arrive as their first 56000, cut at the byte.
  write_file(repo_.dir() / "big", std::string(55999, 'x') + "\xC3\xA9" + std::string(13999, 'y'));
  repo_.git("add big");
  own();
  const auto big = git(repo_.dir().string(), {"cat-file", "blob", ":big"});
  EXPECT_EQ(big.code, 0);
  // Byte 56000 is the first half of the two-byte character. head counts bytes, so that half
  // arrives alone and becomes the replacement character, whereas the runner on this PC drops a
  // split character whole.
  EXPECT_EQ(big.out, std::string(55999, 'x') + "\xEF\xBF\xBD");

  const auto fatal = git(repo_.dir().string(), {"rev-parse", "--verify", "no-such-ref"});
  EXPECT_EQ(fatal.code, 128);
  EXPECT_NE(fatal.err.find("fatal"), std::string::npos);

  // cd fails before git starts, so both the code and the message come from cd.
  const auto no_dir = git((repo_.root() / "missing").string(), {"status"});
  EXPECT_NE(no_dir.code, 0);
  EXPECT_FALSE(no_dir.err.empty());

  // git reading its input sees the end at once instead of waiting.
  const auto reads = git(repo_.dir().string(), {"hash-object", "--stdin"});
  EXPECT_EQ(reads.code, 0);
  // This is the id git gives to an empty blob: standard input was there, but held nothing.
  EXPECT_EQ(reads.out, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");

  // Here output and errors share one text that keeps its end: 7000 zeros and "e" with a line feed
  // are 7002 bytes, of which the last 6000 are 5998 zeros and the "e" line. The subshell sets the
  // code to 4 without ending the script early.
  auto run = rt_.run(run_remote_script(
      reach_, "saved", remote_run_script(repo_.dir().string(), "printf '%07000d' 0; echo e >&2; (exit 4)"),
      60s));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->code, 4);
  EXPECT_EQ(run->out.size(), 6000u);
  EXPECT_TRUE(run->out.ends_with("0e\n"));

  auto unknown = rt_.run(run_remote_script(reach_, "nope", "true", 60s));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "no saved server with id nope");

  // On this road a time-out is a value with timed_out set and no code, not an outer error as it is
  // for run_remote_tool.
  auto slow = rt_.run(run_remote_script(reach_, "saved", "sleep 30", 1s));
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_TRUE(slow->timed_out);
  EXPECT_FALSE(slow->code.has_value());
}

TEST_P(RemoteGit, CollectionBoundKeepsWholeMessagesUnderTheMark) {
  // Collecting stops once 65536 bytes are reached, but the message that crosses the mark is kept
  // whole. So the size may lie anywhere from 65536 to 98303 bytes, and the test cannot ask for an
  // exact number.
  const auto out = text("head -c 200000 /dev/zero | tr '\\0' z");
  EXPECT_GE(out.size(), 65536u);
  EXPECT_LT(out.size(), 65536u + 32768u);
}

TEST_P(RemoteGit, SnapshotAndRestoreOnTheServer) {
  write_file(repo_.dir() / ".gitignore", "*.log\n");
  own();
  auto before = rt_.run(snapshot_remote(reach_, "saved", repo_.dir().string(), std::nullopt));
  ASSERT_TRUE(before.has_value()) << before.error();
  ASSERT_TRUE(before->ok) << before->error;
  EXPECT_EQ(before->top, repo_.dir().string());
  // A tree id depends only on the content, so both roads must arrive at the same one for the same
  // folder.
  EXPECT_EQ(before->tree, snapshot_local(repo_.dir(), std::nullopt).tree);
  // The raw bytes of the index are compared after the restore: a snapshot must not disturb what
  // the user has staged.
  const auto index = read_file(repo_.dir() / ".git" / "index");
  write_file(repo_.dir() / "new.txt", "new\n");
  write_file(repo_.dir() / "keep.log", "log\n");
  own();
  // Given a tree, the call restores it and answers with the tree of the state it replaced. The new
  // file goes, the ignored log stays, and back->tree still holds new.txt, which the next call uses
  // to undo the restore.
  auto back = rt_.run(snapshot_remote(reach_, "saved", repo_.dir().string(), before->tree));
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_TRUE(back->ok) << back->error;
  EXPECT_FALSE(fs::exists(repo_.dir() / "new.txt"));
  EXPECT_TRUE(fs::exists(repo_.dir() / "keep.log"));
  EXPECT_EQ(read_file(repo_.dir() / ".git" / "index"), index);
  auto undo = rt_.run(snapshot_remote(reach_, "saved", repo_.dir().string(), back->tree));
  ASSERT_TRUE(undo.has_value() && undo->ok);
  EXPECT_TRUE(fs::exists(repo_.dir() / "new.txt"));

  // A missing folder is reported inside the result; the outer error is not used for it.
  auto missing = rt_.run(snapshot_remote(reach_, "saved", (repo_.root() / "gone").string(), std::nullopt));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->error, "no such folder");
}

TEST_P(RemoteGit, WorktreeTextsAgreeWithThisPc) {
  fs::create_directories(repo_.dir() / "sub it's");
  write_file(repo_.dir() / ".gitignore", ".env\n");
  write_file(repo_.dir() / ".worktreeinclude", ".env\n");
  write_file(repo_.dir() / ".env", "k=v\n");
  write_file(repo_.dir() / ".corvella" / "worktree.json", "{\"setup\": \"make\"}");
  // The second worktree lies beside the main one, under the root, so own() covers it as well.
  const auto wt = repo_.root() / "wt it's";
  repo_.git("worktree add -q -b feature " + git::testing::shell_quoted(wt.string()));
  write_file(wt / "README", "changed\n");
  own();
  // The main folder, a folder inside it, the linked worktree and a path that does not exist. The
  // local text serves as the reference, and comparing the parsed JSON covers all fields that it
  // holds.
  for (const auto& folder : {repo_.dir(), repo_.dir() / "sub it's", wt, repo_.root() / "missing"}) {
    SCOPED_TRACE(folder.string());
    auto local_probe = worktree_probe_text_local(folder);
    ASSERT_TRUE(local_probe.has_value());
    EXPECT_EQ(to_json(parse_worktree_probe(text(worktree_probe_script(folder.string())))),
              to_json(parse_worktree_probe(*local_probe)));
    auto local_list = worktree_list_text_local(folder);
    ASSERT_TRUE(local_list.has_value());
    EXPECT_EQ(to_json(parse_worktree_list(text(worktree_list_script(folder.string())))),
              to_json(parse_worktree_list(*local_list)));
    auto local_prep = worktree_prep_local(folder);
    ASSERT_TRUE(local_prep.has_value());
    // Sizes differ by design (du's blocks there, lengths here): the rest agrees.
    auto remote_prep = parse_worktree_prep(text(worktree_prep_script(folder.string())));
    for (auto* r : {&remote_prep, &*local_prep})
      for (auto& e : r->includes) e.kb = 0;
    EXPECT_EQ(to_json(remote_prep), to_json(*local_prep));
  }
  // Agreement alone would also hold if both roads were wrong in the same way, so this checks one
  // answer outright.
  EXPECT_TRUE(parse_worktree_probe(text(worktree_probe_script(wt.string()))).is_worktree);
}

INSTANTIATE_TEST_SUITE_P(LoginShells, RemoteGit, ::testing::Values("corvella-sshtest", kDashUser),
                         [](const auto& info) {
                           // Character 12 of "corvella-sshtest" is the "t" after "ssh"; the other
                           // account must differ there. Renaming an account can swap the labels or
                           // make them equal, and test names within a suite have to be unique.
                           return std::string(info.param[12] == 't' ? "bash" : "dash");
                         });

}  // namespace
}  // namespace corvella::git
