// The review's git command against real git: the allow-list before any
// run, inputs, folders and odd words, caps and the time limit, here and on
// the loopback sshd, and the framing of the server's two streams.

#include "git/review_git.hpp"
#include "common/shell_quote.hpp"
#include "git/repo_fixture.hpp"
#include "ssh/dial_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvella::git {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using git::testing::Repo;
using git::testing::write_file;

// Commands are checked in list order and the first refused one supplies the message: reset before
// a bad rm reports reset. A returned nullopt means the whole list may run.
TEST(ReviewAllowList, FirstRefusalWins) {
  struct Case {
    ReviewCommands cmds;
    std::optional<std::string> refusal;
  };
  // An empty command has an empty name, hence the two blanks in its message. Names match by exact
  // case, and rm needs the exact word --cached; its place does not matter, so it counts even after
  // "--", while --cached-ish does not.
  const Case cases[] = {
      {{}, "no git command"},
      {{{}}, "git  is not something the review window runs"},
      {{{"status"}, {"push", "origin"}}, "git push is not something the review window runs"},
      {{{"Status"}}, "git Status is not something the review window runs"},
      {{{"rm", "x"}}, "git rm without --cached is not allowed"},
      {{{"rm", "--cached-ish", "x"}}, "git rm without --cached is not allowed"},
      {{{"rm", "--cached", "-q", "--", "x"}}, std::nullopt},
      {{{"rm", "-q", "--", "x", "--cached"}}, std::nullopt},
      {{{"reset", "--hard"}, {"rm", "x"}}, "git reset is not something the review window runs"},
      {{{"log"},
        {"add"},
        {"diff"},
        {"status"},
        {"commit"},
        {"restore"},
        {"ls-files"},
        {"checkout"},
        {"rev-parse"},
        {"merge-base"},
        {"symbolic-ref"},
        {"for-each-ref"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.value_or("allowed"));
    EXPECT_EQ(review_check_command(c.cmds), c.refusal);
  }
}

// The whole list is checked before the first command starts, so an allowed add ahead of a refused
// clean must leave no trace.
TEST(ReviewLocal, RefusedListRunsNothing) {
  Repo repo;
  write_file(repo.dir() / "new.txt", "new\n");
  auto r = review_git_local(repo.dir().string(), {{"add", "-A"}, {"clean", "-fd"}}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "git clean is not something the review window runs");
  // Had add -A run, the file would show as "A  new.txt" instead of untracked.
  EXPECT_EQ(repo.git("status --porcelain"), "?? new.txt\n");
}

// Inputs pair with commands by position; nullopt, or a position past the end of the list, means no
// input.
TEST(ReviewLocal, InputsCodesAndWords) {
  Repo repo;
  write_file(repo.dir() / "a.txt", "a\n");
  // Input only for the commit; the list is shorter than the commands.
  auto r =
      review_git_local(repo.dir().string(),
                       {{"add", "-A", "--", "."}, {"commit", "-q", "-F", "-"}, {"log", "-1", "--format=%B"}},
                       {std::nullopt, "first line\n\nbody 'quoted' \"x\"\n"});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1].code, 0) << (*r)[1].err;
  // The message already ends in a line feed and log adds one of its own, hence two at the end.
  EXPECT_EQ((*r)[2].out, "first line\n\nbody 'quoted' \"x\"\n\n");

  // An empty input is still an input: git reads an empty message and refuses.
  write_file(repo.dir() / "b.txt", "b\n");
  // b.txt is staged so that the commit has content. "Nothing to commit" would also exit with 1, so
  // the error text below is what proves the message was the cause.
  auto empty = review_git_local(repo.dir().string(), {{"add", "-A"}, {"commit", "-q", "-F", "-"}}, {"", ""});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)[1].code, 1);
  EXPECT_NE((*empty)[1].err.find("empty commit message"), std::string::npos);

  // A word with a quote, a blank and a line feed reaches git unchanged;
  // a non-zero exit is an ordinary result and the run goes on.
  const std::string odd = "it's a\nline";
  // --sq-quote prints its word back quoted after a blank, --verify -q fails silently with 1, and
  // diff --no-index exits with 1 merely because the files differ.
  auto words = review_git_local(repo.dir().string(),
                                {{"rev-parse", "--sq-quote", odd},
                                 {"rev-parse", "--verify", "-q", "nope"},
                                 {"diff", "--no-index", "--", "a.txt", "b.txt"}},
                                {});
  ASSERT_TRUE(words.has_value());
  ASSERT_EQ(words->size(), 3u);
  EXPECT_EQ((*words)[0].out, " " + common::posix_quote(odd) + "\n");
  EXPECT_EQ((*words)[1].code, 1);
  EXPECT_EQ((*words)[2].code, 1);
  EXPECT_NE((*words)[2].out.find("+b"), std::string::npos);
  for (const auto& w : *words) EXPECT_FALSE(w.cut);
}

// Here the call itself succeeds but holds a single result with code -1, however many commands were
// given. The remote run gives one result per command instead.
TEST(ReviewLocal, MissingFolderGivesOneResult) {
  Repo repo;
  const std::string gone = (repo.root() / "gone").string();
  // A missing path, a plain file and an empty string are all answered as a missing folder.
  for (const std::string& cwd : {gone, (repo.dir() / "README").string(), std::string()}) {
    auto r = review_git_local(cwd, {{"status"}, {"log"}, {"diff"}}, {});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].code, -1);
    EXPECT_EQ((*r)[0].err, "no such folder: " + cwd);
  }
}

// Only a lone ~ or one followed by a slash or backslash is replaced; ~x stays a relative name.
// With no home known, a ~ path becomes empty rather than turning into /r.
TEST(ReviewLocal, TildeIsTheHomeFolder) {
  const fs::path home = "/home/u";
  EXPECT_EQ(resolve_review_folder("~", home), home);
  EXPECT_EQ(resolve_review_folder("~/a b/c", home), home / "a b/c");
  EXPECT_EQ(resolve_review_folder("~\\x", home), home / "x");
  EXPECT_EQ(resolve_review_folder("~x", home), fs::path("~x"));
  EXPECT_EQ(resolve_review_folder("", home), fs::path());
  EXPECT_EQ(resolve_review_folder("/srv/r", home), fs::path("/srv/r"));
  EXPECT_EQ(resolve_review_folder("~/r", fs::path()), fs::path());
}

TEST(ReviewLocal, OutputCapAndTimeLimitAreParameters) {
  Repo repo;
  write_file(repo.dir() / "big", std::string(99, 'x') + "\xC3\xA9" + "tail");
  auto r = review_git_local(
      repo.dir().string(),
      {{"diff", "--no-index", "--", "README", "big"}, {"rev-parse", "--is-inside-work-tree"}}, {},
      {.out_cap = 10});
  // The diff's header alone passes the cap, leaving just "diff --git", 10 bytes. The second
  // command prints only "true" and a line feed, and the first one's cut does not carry over to it.
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE((*r)[0].cut);
  EXPECT_EQ((*r)[0].out.size(), 10u);
  EXPECT_FALSE((*r)[1].cut);

  // A hook that outlives the limit: the call fails and nothing is kept.
  write_file(repo.dir() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nsleep 60\n");
  // git skips a hook that is not executable; without this the commit would end at once and never
  // meet the limit.
  fs::permissions(repo.dir() / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
  write_file(repo.dir() / "c.txt", "c\n");
  auto slow = review_git_local(repo.dir().string(), {{"add", "-A"}, {"commit", "-q", "-m", "x"}}, {},
                               {.time = 1500ms});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "git did not finish in time");
}

// $HOME stays outside the single quotes so that the server's shell expands it, while the rest of
// the path is literal. A command without input reads /dev/null, and printf '%s' passes input on
// without adding a line feed or reading percent signs. The exit code goes into r first, because
// the first printf would overwrite $?; after a pipe it is git's code. Both streams get the same
// frame so that each can be split alone.
TEST(ReviewScript, ExampleByteForByte) {
  EXPECT_EQ(
      review_remote_script("~/my repo", {{"status"}, {"commit", "-F", "-"}}, {std::nullopt, "it's"}, "KX1"),
      "export GIT_OPTIONAL_LOCKS=0 GIT_TERMINAL_PROMPT=0\n"
      "cd -- \"$HOME\"/'my repo' 2>/dev/null || { echo 'no such folder: ''~/my repo' >&2; exit 97; }\n"
      "git --no-pager -c core.quotepath=off -c color.ui=never 'status' </dev/null; r=$?\n"
      "printf '\\036KX1 %d\\036' \"$r\"; printf '\\036KX1 %d\\036' \"$r\" >&2\n"
      "printf '%s' 'it'\\''s' | git --no-pager -c core.quotepath=off -c color.ui=never 'commit' '-F' '-'; "
      "r=$?\n"
      "printf '\\036KX1 %d\\036' \"$r\"; printf '\\036KX1 %d\\036' \"$r\" >&2\n");
  // In the script an empty folder means the home folder, unlike the local run, which reports it as
  // missing.
  EXPECT_TRUE(review_remote_script("", {{"status"}}, {}, "KX1").find("cd -- \"$HOME\" 2>") !=
              std::string::npos);
  EXPECT_TRUE(review_remote_script("~", {{"status"}}, {}, "KX1").find("cd -- \"$HOME\" 2>") !=
              std::string::npos);
}

// The splitter returns as many pieces as asked for: text up to each frame with its code, then the
// unframed rest, then empty pieces marked not found.
TEST(ReviewSplit, StreamPieces) {
  struct Case {
    std::string text;
    std::vector<std::tuple<std::string, bool, std::int32_t>> pieces;
  };
  const std::string f = "\x1eKX9 ";
  // Blanks and a sign around the code are accepted, so " -3 " gives -3. A code that is no number,
  // or one above the 32-bit range such as 99999999999, leaves its piece not found, yet the text
  // after that frame still starts a new piece. The literals are split after \x1e because a
  // following b would be read as another hex digit.
  const Case cases[] = {
      {"a" + f + "0\x1e" + "b" + f + "1\x1e", {{"a", true, 0}, {"b", true, 1}}},
      {"a" + f + " -3 \x1e", {{"a", true, -3}, {"", false, -1}}},
      {"a" + f + "+7\x1e" + "rest", {{"a", true, 7}, {"rest", false, -1}, {"", false, -1}}},
      {"a" + f + "x\x1e" + "b", {{"a", false, -1}, {"b", false, -1}}},
      {"a" + f + "99999999999\x1e", {{"a", false, -1}}},
      // An unclosed frame: its code is read to the end, nothing follows.
      {"a" + f + "2", {{"a", true, 2}, {"", false, -1}}},
      // Another marker is not ours.
      {"a\x1eKX8 0\x1e", {{"a\x1eKX8 0\x1e", false, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = split_review_stream(c.text, "KX9", c.pieces.size());
    ASSERT_EQ(got.size(), c.pieces.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, std::get<0>(c.pieces[i])) << i;
      EXPECT_EQ(got[i].found, std::get<1>(c.pieces[i])) << i;
      // The code is compared only for a found frame; the -1 in the other rows is a filler.
      if (got[i].found) EXPECT_EQ(got[i].code, std::get<2>(c.pieces[i])) << i;
    }
  }
}

// The fourth argument is the number of results wanted, the fifth says the output was cut, and the
// last limits the error text.
TEST(ReviewSplit, LeftoverAndStoppedServer) {
  const std::string f = "\x1eKX9 ";
  // The folder could not be entered: no frames at all.
  auto gone = split_review_output("", "no such folder: /x\n", "KX9", 3, false);
  ASSERT_EQ(gone.size(), 3u);
  for (const auto& r : gone) EXPECT_EQ(r.code, -1);
  EXPECT_EQ(gone[0].err, "no such folder: /x\n");
  // Later commands repeat the leftover error without its final line feed; the first keeps it as it
  // came.
  EXPECT_EQ(gone[1].err, "no such folder: /x");
  // The script died after the first command.
  auto died = split_review_output("one" + f + "0\x1e" + "half", "w" + f + "0\x1e", "KX9", 3, true);
  EXPECT_EQ(died[0].code, 0);
  EXPECT_EQ(died[0].err, "w");
  EXPECT_FALSE(died[0].cut);
  EXPECT_EQ(died[1].out, "half");
  EXPECT_EQ(died[1].err, "the server stopped before this command");
  EXPECT_EQ(died[2].code, -1);
  EXPECT_TRUE(died[2].cut);
  // Error text is kept by characters, not bytes.
  auto many = split_review_output(f + "0\x1e", "\xC3\xA9\xC3\xA9\xC3\xA9" + f + "0\x1e", "KX9", 1, false, 2);
  EXPECT_EQ(many[0].err, "\xC3\xA9\xC3\xA9");
}

// Runs the review over the loopback sshd against a repository that this process creates and the
// server's account then works in.
class RemoteReview : public ssh::testing::DialTest {
 protected:
  void SetUp() override {
    DialTest::SetUp();
    trust(server_);
    own();
    ::chmod(repo_.root().c_str(), 0755);
    reach_.dial = options_;
    reach_.blocking = rt_.executor();
    // The lambda reads server_ through this, so reach_ must not be used after the fixture is gone.
    // Ids other than "saved" give an error, which the review hands back unchanged.
    reach_.server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      if (id != "saved") return std::unexpected(std::string("no saved server with id ") + std::string(id));
      return ssh::testing::params_for(server_);
    };
  }
  // Call this again after writing files from the test: they belong to the test's own user until
  // the chown. The config lines come first, since git config rewrites its file and would leave it
  // with the wrong owner.
  void own() {
    // The account has no identity of its own: the repository names one.
    repo_.git("config user.name Tester");
    repo_.git("config user.email tester@example.invalid");
    ssh::testing::sh(fmt::format("chown -R {} {}", "corvella-sshtest", repo_.root().string()));
  }
  std::expected<std::vector<ReviewRun>, std::string> run(std::string cwd, ReviewCommands cmds,
                                                         ReviewInputs inputs = {}, ReviewLimits limits = {}) {
    return rt_.run(
        review_git_remote(reach_, "saved", std::move(cwd), std::move(cmds), std::move(inputs), limits));
  }

  ssh::testing::Sshd server_;
  Repo repo_;
  ssh::ServerReach reach_;
};

// Sends the same odd word and failing rev-parse as the local test, so both ways of running must
// give the same output and codes.
TEST_F(RemoteReview, AgreesWithThisPc) {
  write_file(repo_.dir() / "a.txt", "a\n");
  own();
  const std::string odd = "it's a\nline";
  const ReviewCommands cmds{{"rev-parse", "--sq-quote", odd}, {"rev-parse", "--verify", "-q", "nope"},
                            {"status", "--porcelain"},        {"add", "-A"},
                            {"commit", "-q", "-F", "-"},      {"log", "-1", "--format=%s"}};
  // Five inputs for six commands: four gaps, then the commit's message; log falls past the end.
  const ReviewInputs inputs{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "from the server"};
  auto there = run(repo_.dir().string(), cmds, inputs);
  ASSERT_TRUE(there.has_value()) << there.error();
  ASSERT_EQ(there->size(), cmds.size());
  EXPECT_EQ((*there)[0].out, " " + common::posix_quote(odd) + "\n");
  EXPECT_EQ((*there)[1].code, 1);
  // Status runs before add in the same list, so the file is still untracked here.
  EXPECT_EQ((*there)[2].out, "?? a.txt\n");
  EXPECT_EQ((*there)[4].code, 0) << (*there)[4].err;
  EXPECT_EQ((*there)[5].out, "from the server\n");
  // Read by the test's own git, which shows the commit landed in the repository itself.
  EXPECT_EQ(repo_.line("log -1 --format=%s"), "from the server");

  // An empty input feeds an empty message, refused as here.
  write_file(repo_.dir() / "b.txt", "b\n");
  own();
  auto empty = run(repo_.dir().string(), {{"add", "-A"}, {"commit", "-q", "-F", "-"}}, {"", ""});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ((*empty)[1].code, 1);

  auto refused = run(repo_.dir().string(), {{"add", "-A"}, {"push"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "git push is not something the review window runs");
}

TEST_F(RemoteReview, MissingFolderAndCaps) {
  // The quote in the name tests the quoting in both the cd and the echoed message.
  const std::string gone = (repo_.root() / "it's gone").string();
  auto r = run(gone, {{"status"}, {"log"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].code, -1);
  EXPECT_EQ((*r)[1].code, -1);
  EXPECT_EQ((*r)[0].err, "no such folder: " + gone + "\n");
  EXPECT_EQ((*r)[1].err, "no such folder: " + gone);

  // The cap reached by the first command shows only on the last result.
  write_file(repo_.dir() / "big", std::string(200000, 'x') + "\n");
  own();
  // All commands share one output stream. The diff's 200000 bytes pass the cap of 1000 before the
  // first frame, so the second command's frame is lost too and its code is -1.
  auto big = run(repo_.dir().string(), {{"diff", "--no-index", "--", "README", "big"}, {"status"}}, {},
                 {.out_cap = 1000});
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_FALSE((*big)[0].cut);
  EXPECT_TRUE((*big)[1].cut);
  EXPECT_EQ((*big)[1].code, -1);

  write_file(repo_.dir() / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nsleep 60\n");
  fs::permissions(repo_.dir() / ".git" / "hooks" / "pre-commit", fs::perms::all);
  own();
  auto slow = run(repo_.dir().string(), {{"commit", "--allow-empty", "-q", "-m", "x"}}, {}, {.time = 2s});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "git did not finish in time");

  // Folder and command are acceptable, so only the unknown id can make this fail.
  auto unknown = rt_.run(review_git_remote(reach_, "nope", "/", {{"status"}}, {}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "no saved server with id nope");
}

}  // namespace
}  // namespace corvella::git
