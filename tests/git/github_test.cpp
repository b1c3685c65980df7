// The GitHub work-flow's commands on this PC: the program allow-list through
// the command registry, the fake gh against a real repository with a bare
// origin, the server script's text, and the backlog files.

#include "git/github.hpp"
#include "commands/dispatcher.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "git/repo_fixture.hpp"
#include "support/build_paths.hpp"
#include "support/complete_lines.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <cstdlib>

namespace corvella::git {
namespace {

namespace asio = boost::asio;
using namespace testing;

// The folder and not the program: it is put on PATH, where a lookup of "gh" finds the fake.
const fs::path kFakeGhDir = corvella::testing::source_dir() / "tests/support/fake_gh";

// The registered command, called as the window calls it.
class GithubCommands : public ::testing::Test {
 protected:
  // Both executors that the dependencies ask for are the same pool, so the commands run on its two
  // threads and not on the test's own.
  GithubCommands() {
    register_github_commands(registry_, std::make_shared<const GitDeps>(
                                            default_git_deps(pool_.get_executor(), pool_.get_executor())));
  }
  // Waits for work still on the pool before the members are destroyed, since a running handler may
  // use the registry or the state.
  ~GithubCommands() override { pool_.join(); }
  // Goes the way of a real call: find the row by name, check the arguments against it, then run
  // the registered handler. A refusal in the first two steps returns before any handler starts.
  commands::Result call(const char* name, boost::json::value args) {
    const auto* row = commands::find_command(name);
    if (!row) return std::unexpected(std::string("unknown command"));
    if (auto bad = commands::check_args(*row, args)) return std::unexpected(*bad);
    // std::get throws if the row is registered with another kind of handler, so this helper serves
    // asynchronous commands only.
    const auto& fn = std::get<commands::AsyncHandler>(registry_.find(*row)->fn);
    const commands::Call c{*row, commands::Args(*row, args), "main", state_};
    // get() blocks the test's thread until the coroutine ends. That keeps c, which lives in this
    // frame, alive for the whole run, and an exception from the handler is thrown again here.
    return asio::co_spawn(pool_, fn(c), asio::use_future).get();
  }

  // Declared before the registry, so it is built first and destroyed last: the registered handlers
  // hold its executor.
  asio::thread_pool pool_{2};
  commands::Registry registry_;
  commands::ManagedState state_;
};

TEST_F(GithubCommands, OnlyGhAndGitRunAndNothingElseStarts) {
  const auto root = make_dir("ghallow");
  const auto marker = root / "ran";
  // The name has to match exactly: other letter case, a suffix, a leading space and the empty name
  // are all refused.
  for (const char* program : {"GH", "gh.exe", "bash", "sh", "Git", " gh", ""}) {
    SCOPED_TRACE(program);
    // Given to a shell, these arguments would create the marker file. Its absence after the loop
    // shows that nothing was started, which the error text alone would not prove.
    boost::json::array args{"-c", "touch " + marker.string()};
    auto r = call("gh_exec", {{"cwd", ""}, {"program", program}, {"args", args}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string(program) + " is not allowed here");
  }
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(root);
}

TEST_F(GithubCommands, GitAnswersCodeStreamsAndQuietEnvironment) {
  Repo repo;
  const std::string odd = "a'b $HOME; c\nd";
  // An empty serverId means this PC, as do null and a missing key in the calls below.
  auto shown = call("gh_exec", {{"serverId", ""},
                                {"cwd", repo.dir().string()},
                                {"program", "git"},
                                {"args", boost::json::array{"rev-parse", "--sq-quote", odd}}});
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(shown->at("code").as_int64(), 0);
  // The quote inside the argument comes back as '\'' (close, escaped quote, open again); the
  // dollar sign, semicolon and line feed are untouched.
  EXPECT_EQ(shown->at("stdout").as_string(), " '" + std::string("a'\\''b $HOME; c\nd") + "'\n");
  EXPECT_EQ(shown->at("missing").as_bool(), false);

  // The folder is not expanded here either. The code is 97 as on a server, but this road adds a
  // message of its own.
  auto tilde =
      call("gh_exec", {{"serverId", nullptr}, {"cwd", "~"}, {"program", "git"}, {"args", {"status"}}});
  ASSERT_TRUE(tilde.has_value());
  EXPECT_EQ(tilde->at("code").as_int64(), 97);
  EXPECT_EQ(tilde->at("stderr").as_string(), "no such folder: ~");
}

// A clone of a bare origin, with the fake gh first on PATH.
class FakeGh : public GithubCommands {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    // An unset PATH is taken as empty.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (kFakeGhDir.string() + ":" + saved_path_).c_str(), 1);
    // The state and log files are only named here, not created. Each test gets a folder of its
    // own, so no pull request or log line carries over from another test.
    root_ = make_dir("fakegh");
    ::setenv("FAKE_GH_STATE", (root_ / "state.json").c_str(), 1);
    ::setenv("FAKE_GH_LOG", (root_ / "log.jsonl").c_str(), 1);
    sh_out("git init -q --bare -b main " + shell_quoted((root_ / "origin.git").string()));
    repo_.git("remote add origin " + shell_quoted((root_ / "origin.git").string()));
    // Gives the origin its main branch and sets the upstream; before this push the bare repository
    // has no commits.
    repo_.git("push -q -u origin main");
  }
  // The environment belongs to the whole process, so it is put back for the tests that follow.
  // Otherwise they would find the fake gh too.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("FAKE_GH_STATE");
    ::unsetenv("FAKE_GH_LOG");
    fs::remove_all(root_);
  }
  commands::Result gh(std::vector<std::string> args) {
    boost::json::array a;
    for (auto& s : args) a.emplace_back(s);
    return call("gh_exec", {{"cwd", repo_.dir().string()}, {"program", "gh"}, {"args", a}});
  }

  std::string saved_path_;
  fs::path root_;
  Repo repo_;
};

TEST_F(FakeGh, CreateNeedsThePushedHeadAndAnswersTheAddress) {
  // The new branch and its commit exist only in the clone so far, which is what makes the first
  // "pr create" fail.
  repo_.git("checkout -q -b feat/login");
  write_file(repo_.dir() / "login.txt", "x\n");
  repo_.git("add login.txt");
  repo_.git("commit -q -m 'Add login'");
  auto early = gh({"pr", "create", "--title", "Add login", "--body", ""});
  ASSERT_TRUE(early.has_value()) << early.error();
  EXPECT_EQ(early->at("code").as_int64(), 1);
  EXPECT_NE(std::string(early->at("stderr").as_string()).find("push the current branch"), std::string::npos);

  // The push goes through the same command as gh does. HEAD pushes the current branch under its
  // own name, so the origin now has feat/login.
  auto push =
      call("gh_exec",
           {{"cwd", repo_.dir().string()}, {"program", "git"}, {"args", {"push", "-u", "origin", "HEAD"}}});
  ASSERT_TRUE(push.has_value());
  ASSERT_EQ(push->at("code").as_int64(), 0) << push->at("stderr").as_string();
  auto made = gh({"pr", "create", "--title", "Add login", "--body", "it's done"});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->at("code").as_int64(), 0);
  EXPECT_EQ(made->at("stdout").as_string(), "https://github.com/acme/widgets/pull/1\n");

  auto view = gh({"pr", "view", "--json", "number,headRefName"});
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->at("stdout").as_string(), "{\"number\":1,\"headRefName\":\"feat/login\"}\n");
  // The default branch is a property of the repository: the answer is main although feat/login is
  // checked out.
  auto base = gh({"repo", "view", "--json", "defaultBranchRef", "-q", ".defaultBranchRef.name"});
  EXPECT_EQ(base->at("stdout").as_string(), "main\n");

  // Each run reached gh with prompts, pagers, colours and updates off.
  const auto log = corvella::testing::complete_lines(root_ / "log.jsonl");
  ASSERT_FALSE(log.empty());
  // Only the newest line is examined. The five variables must stand side by side in this order, so
  // a change of their order fails the test as well.
  const auto& last = log.back();
  EXPECT_NE(last.find("\"GH_PROMPT_DISABLED\":\"1\",\"GH_NO_UPDATE_NOTIFIER\":\"1\",\"NO_COLOR\":\"1\","
                      "\"GH_PAGER\":\"cat\",\"GIT_TERMINAL_PROMPT\":\"0\""),
            std::string::npos)
      << last;
}

TEST_F(FakeGh, SignedOutAndNoPrAreCodesNotErrors) {
  auto none = gh({"pr", "view", "--json", "number"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->at("code").as_int64(), 1);
  EXPECT_NE(std::string(none->at("stderr").as_string()).find("no pull requests found"), std::string::npos);
  // Written between two calls to the same fake: the next run reads it and answers 4 instead of 1.
  // Both codes arrive as values, so the caller can tell them apart.
  write_file(root_ / "state.json", "{\"signedOut\": true}");
  auto out = gh({"pr", "view", "--json", "number"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->at("code").as_int64(), 4);
  EXPECT_NE(std::string(out->at("stderr").as_string()).find("gh auth login"), std::string::npos);
}

TEST(RemoteToolScript, ProgramCheckComesBeforeTheFolderAndEveryOperandIsQuoted) {
  // The extra folders are appended, so a program on the account's own PATH wins. $PATH and $HOME
  // stand in double quotes for the server's shell to expand, while the folder and the arguments
  // are in single quotes and stay literal.
  const std::string inner =
      "PATH=\"$PATH:$HOME/.local/bin:/usr/local/bin:/opt/homebrew/bin:/home/linuxbrew/.linuxbrew/bin:/snap/"
      "bin\"; "
      "export GH_PROMPT_DISABLED=1 GH_NO_UPDATE_NOTIFIER=1 NO_COLOR=1 GH_PAGER=cat GIT_TERMINAL_PROMPT=0; "
      "command -v gh >/dev/null 2>&1 || exit 127; cd '/srv/it'\\''s' 2>/dev/null || exit 97; "
      "gh 'pr' 'view' '--json' 'a b'";
  // The inner script is quoted a second time as one operand of sh -c, so the login shell passes it
  // on whole whatever its own syntax.
  EXPECT_EQ(remote_tool_script("/srv/it's", "gh", {"pr", "view", "--json", "a b"}),
            "sh -c " + shell_quoted(inner));
  // With an empty folder the cd step is left out altogether, and the program runs where the login
  // starts.
  EXPECT_EQ(remote_tool_script("", "git", {}).find("cd "), std::string::npos);
}

TEST(BacklogFiles, FirstTwoHundredInByteOrderWithCutTexts) {
  const auto top = make_dir("backlog");
  const auto tasks = top / "backlog" / "tasks";
  for (int i = 0; i < 250; ++i)
    write_file(tasks / ("task-" + std::to_string(i) + ".md"), "t" + std::to_string(i));
  write_file(tasks / "Zeta.md", "upper first");
  // The ending is matched by exact case. In byte order this name would stand between linked.md and
  // task-0.md, which are neighbours in the result.
  write_file(tasks / "notes.MD", "not a task");
  write_file(tasks / ".md", "");
  fs::create_directories(tasks / "folder.md");
  // The texts are cut after 8192 bytes: 8191 x and the first byte of the two-byte character. That
  // lone byte then becomes the three-byte replacement character.
  write_file(tasks / "big.md", std::string(8191, 'x') + "\xC3\xA9tail");
  // A link to a file is followed: it is listed under its own name with the text of its target. The
  // link without a target below is left out.
  fs::create_symlink("task-1.md", tasks / "linked.md");
  fs::create_symlink("nowhere.md", tasks / "broken.md");

  const auto files = backlog_files_local(top.string());
  ASSERT_EQ(files.size(), 200u);
  EXPECT_EQ(files[0].path, "backlog/tasks/.md");
  EXPECT_EQ(files[0].text, "");
  EXPECT_EQ(files[1].path, "backlog/tasks/Zeta.md");
  EXPECT_EQ(files[2].path, "backlog/tasks/big.md");
  EXPECT_EQ(files[2].text, std::string(8191, 'x') + "\xEF\xBF\xBD");
  EXPECT_EQ(files[3].path, "backlog/tasks/linked.md");
  EXPECT_EQ(files[3].text, "t1");
  EXPECT_EQ(files[4].path, "backlog/tasks/task-0.md");
  EXPECT_EQ(files[5].path, "backlog/tasks/task-1.md");
  // In byte order "." comes before "0", so task-1.md precedes task-10.md, and task-2.md comes only
  // after all names that begin with task-1.
  EXPECT_EQ(files[6].path, "backlog/tasks/task-10.md");
  EXPECT_TRUE(backlog_files_local((top / "missing").string()).empty());
  fs::remove_all(top);
}

TEST(BacklogFiles, ServerOutputSplitsAtMarkers) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // A piece starts at a line feed and the marker, so that line feed is not part of the text before
  // it. The last row shows the edges: text before the first marker is dropped, a blank path drops
  // its whole piece, and a path without a line feed has an empty text.
  const Case cases[] = {
      {"", {}},
      {"\n--8<--backlog/tasks/a.md\nline\n\n--8<--backlog/tasks/b.md\n",
       {{"backlog/tasks/a.md", "line\n"}, {"backlog/tasks/b.md", ""}}},
      // A task that holds a marker line of its own is split there.
      {"\n--8<--backlog/tasks/a.md\nx\n--8<--rest of it\ny",
       {{"backlog/tasks/a.md", "x"}, {"rest of it", "y"}}},
      {"junk\n--8<--  \nlost\n--8<--only-path", {{"only-path", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = split_backlog_output(c.text);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.want[i].first);
      EXPECT_EQ(got[i].text, c.want[i].second);
    }
  }
}

}  // namespace
}  // namespace corvella::git
