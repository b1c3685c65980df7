// The GitHub work-flow's commands on the loopback sshd, under login shells
// bash and dash: the fake gh found only in the account's ~/.local/bin,
// 127 before 97, "~" taken literally, the 2 MiB trim keeping the end, a
// killed run answering -1, and the backlog script with an awkward folder.

#include "git/github.hpp"
#include "git/remote_run.hpp"
#include "git/repo_fixture.hpp"
#include "git/server_account.hpp"
#include "ssh/dial_fixture.hpp"
#include "support/build_paths.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvella::git {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using git::testing::kDashUser;
using git::testing::shell_quoted;
using git::testing::write_file;

// The static's initialiser runs once per process, however many tests call this. The dash account
// has to exist before the loop, because the shell line asks getent for the home folder of both
// users.
void ensure_accounts_with_fake_gh() {
  static bool done = [] {
    git::testing::ensure_dash_account();
    const auto fake = corvella::testing::source_dir() / "tests/support/fake_gh/gh";
    for (const char* user : {ssh::testing::kTestUser, git::testing::kDashUser})
      // The account's own folders stay its own: other tests write below them.
      // The fake goes in by a rename: each test process puts it there again
      // while others run it, and `install` alone leaves a moment with none.
      ssh::testing::sh(
          fmt::format("h=$(getent passwd {0} | cut -d: -f6) && "
                      "install -d -o {0} -g $(id -g {0}) \"$h/.local\" \"$h/.local/bin\" && "
                      "install -m 0755 -o {0} {1} \"$h/.local/bin/.gh.$$\" && "
                      "mv -f \"$h/.local/bin/.gh.$$\" \"$h/.local/bin/gh\"",
                      user, shell_quoted(fake.string())));
    return true;
  }();
  (void)done;
}

// The parameter is the login name, so each test body runs once per account and meets that
// account's login shell.
class RemoteGh : public ssh::testing::DialTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The base fixture goes first, since options_ and rt_ come from it. The reach is built last,
  // from the server and the account chosen by the parameter.
  void SetUp() override {
    DialTest::SetUp();
    ensure_accounts_with_fake_gh();
    trust(server_);
    user_ = GetParam();
    reach_ = git::testing::saved_server_reach(options_, rt_.executor(), server_, user_);
  }
  // Two layers of failure: the outer error means that no run was completed (unknown server,
  // time-out), while a program that ran and failed is a value with its own code.
  std::expected<ToolResult, std::string> tool(const std::string& cwd, const std::string& program,
                                              std::vector<std::string> args) {
    return rt_.run(run_remote_tool(reach_, "saved", remote_tool_script(cwd, program, args)));
  }

  ssh::testing::Sshd server_;
  std::string user_;
  ssh::ServerReach reach_;
};

TEST_P(RemoteGh, FoundInLocalBinAndTheReservedCodes) {
  git::testing::Repo repo;
  const auto origin = repo.root() / "origin.git";
  git::testing::sh_out("git init -q --bare -b main " + shell_quoted(origin.string()));
  repo.git("remote add origin " + shell_quoted(origin.string()));
  // This comes after the last local write, so the account owns the clone and the bare origin
  // alike. git refuses a repository that belongs to somebody else.
  ssh::testing::sh(fmt::format("chown -R {} {}", user_, repo.root().string()));
  ::chmod(repo.root().c_str(), 0755);

  auto base = tool(repo.dir().string(), "gh",
                   {"repo", "view", "--json", "defaultBranchRef", "-q", ".defaultBranchRef.name"});
  ASSERT_TRUE(base.has_value()) << base.error();
  EXPECT_EQ(base->code, 0) << base->stderr_text;
  EXPECT_EQ(base->stdout_text, "main\n");

  // The exit code of gh itself passes through unchanged. A non-zero code is still a value here,
  // not an error.
  auto none = tool(repo.dir().string(), "gh", {"pr", "view", "--json", "number"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->code, 1);
  EXPECT_NE(none->stderr_text.find("no pull requests found for branch \"main\""), std::string::npos);

  // A quote, a dollar sign, a semicolon and a line feed in one argument. git prints its argument
  // back quoted, with a space before it, so one comparison shows that no shell on the way split or
  // expanded it.
  const std::string odd = "it's $HOME; x\ny";
  auto echoed = tool(repo.dir().string(), "git", {"rev-parse", "--sq-quote", odd});
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->stdout_text, " " + shell_quoted(odd) + "\n");

  // The script quotes the folder, so the shell does not expand "~" and cd fails with 97. The
  // message of cd goes to /dev/null, hence the empty error text, and missing stays false because
  // git itself was found.
  auto tilde = tool("~", "git", {"status"});
  ASSERT_TRUE(tilde.has_value());
  EXPECT_EQ(tilde->code, 97);
  EXPECT_EQ(tilde->stderr_text, "");
  EXPECT_FALSE(tilde->missing);

  // The program test comes first: 127 though the folder is missing too.
  auto missing = tool("/no/such/folder", "no-such-tool", {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code, 127);
  EXPECT_TRUE(missing->missing);

  // The script "true" would succeed on any server, so this error can only come from looking up the
  // id.
  auto unknown = rt_.run(run_remote_tool(reach_, "gone", "true"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "no saved server with id gone");
}

TEST_P(RemoteGh, LongOutputKeepsItsEndAndAKilledRunIsMinusOne) {
  // 3 MiB of numbered lines: the answer is exactly the last 524288 bytes.
  auto big = rt_.run(run_remote_tool(reach_, "saved", "seq 1 500000; seq 1 500000 | tail -c 10 >&2"));
  ASSERT_TRUE(big.has_value()) << big.error();
  // The same seq run on this PC gives the expected text: 3388895 bytes, well past the trim.
  const auto whole = git::testing::sh_out("seq 1 500000");
  ASSERT_GT(whole.size(), 3000000u);
  EXPECT_EQ(big->code, 0);
  EXPECT_EQ(big->stdout_text, whole.substr(whole.size() - 524288));
  // The last ten bytes are "99", a line feed, "500000" and a line feed: the two streams are
  // collected apart, and the long one does not push out the short one.
  EXPECT_EQ(big->stderr_text, whole.substr(whole.size() - 10));

  // $$ is the shell that runs the script, so it dies by a signal and leaves no exit code. What it
  // printed before that is kept.
  auto killed = rt_.run(run_remote_tool(reach_, "saved", "echo before; kill -9 $$"));
  ASSERT_TRUE(killed.has_value()) << killed.error();
  EXPECT_EQ(killed->code, -1);
  EXPECT_EQ(killed->stdout_text, "before\n");

  // A run that passes its limit is an outer error, so "partial" is not handed on, unlike the
  // output of the killed run above.
  auto slow = rt_.run(run_remote_tool(reach_, "saved", "echo partial; sleep 30", 1s));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "the server did not answer in time");
}

TEST_P(RemoteGh, BacklogScriptInAFolderWithAQuote) {
  const auto root = git::testing::make_dir("rbacklog");
  const auto top = root / "it's here";
  for (int i = 0; i < 250; ++i)
    write_file(top / "backlog/tasks" / fmt::format("t{:03}.md", i), fmt::format("body {}\n", i));
  // A folder whose name fits the pattern. "dir.md" sorts before "t000.md", so it would show up as
  // files[0] if folders were counted.
  fs::create_directories(top / "backlog/tasks/dir.md");
  ssh::testing::sh(fmt::format("chown -R {} {}", user_, root.string()));
  ::chmod(root.c_str(), 0755);
  auto text = rt_.run(run_server_script(reach_, "saved", backlog_remote_script(top.string())));
  ASSERT_TRUE(text.has_value()) << text.error();
  const auto files = split_backlog_output(*text);
  // 250 files were written and 200 come back. The three-digit names make byte order equal to
  // number order, so the last one is t199.
  ASSERT_EQ(files.size(), 200u);
  EXPECT_EQ(files[0].path, "backlog/tasks/t000.md");
  EXPECT_EQ(files[0].text, "body 0\n");
  EXPECT_EQ(files[199].path, "backlog/tasks/t199.md");

  // A folder without a backlog is an empty answer, not a failure.
  auto none = rt_.run(run_server_script(reach_, "saved", backlog_remote_script((root / "missing").string())));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(split_backlog_output(*none).empty());
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Shells, RemoteGh, ::testing::Values(ssh::testing::kTestUser, kDashUser));

}  // namespace
}  // namespace corvella::git
