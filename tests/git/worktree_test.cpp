// The worktree commands on this PC against real repositories, and their
// parsers on texts of both roads.

#include "git/worktree.hpp"
#include "git/repo_fixture.hpp"

#include <gtest/gtest.h>

namespace corvella::git {
namespace {

using namespace testing;

// Runs the worktree commands on repositories built by Repo and feeds hand-written texts to their
// parsers. The probe and list helpers join the two halves: a local command gathers a text, and the
// matching parser turns it into a result. Tests with Parse in their name skip git, so they can
// show rows that are hard to bring about for real. Prep, setup and create cover what a new
// worktree takes over from its repository.
WorktreeProbeResult probe(const fs::path& p) {
  auto text = worktree_probe_text_local(p);
  // error() is evaluated only when the check fails, so it is not called on a text that is there.
  // After a failure the parser gets an empty text and the test runs on.
  EXPECT_TRUE(text.has_value()) << text.error();
  return parse_worktree_probe(text.value_or(""));
}

WorktreeListResult list(const fs::path& p) {
  auto text = worktree_list_text_local(p);
  EXPECT_TRUE(text.has_value()) << text.error();
  return parse_worktree_list(text.value_or(""));
}

TEST(WorktreeProbe, MainSubfolderLinkedAndOutside) {
  Repo repo;
  fs::create_directories(repo.dir() / "sub");
  const auto wt = repo.root() / "wt-feature";
  repo.git("worktree add -q -b feature " + wt.string());
  write_file(wt / "README", "changed\n");
  write_file(wt / "new", "n\n");

  EXPECT_FALSE(probe(repo.dir()).is_worktree);
  // git prints an absolute git folder and a relative common one here.
  EXPECT_FALSE(probe(repo.dir() / "sub").is_worktree);
  // The helper wants a text even for a folder that does not exist, so this is a plain "no" and not
  // an error.
  EXPECT_FALSE(probe(repo.root() / "missing").is_worktree);

  const auto linked = probe(wt);
  EXPECT_TRUE(linked.is_worktree);
  EXPECT_EQ(linked.repo, fs::canonical(repo.dir()).string());
  EXPECT_EQ(linked.branch, "feature");
  EXPECT_EQ(linked.modified, 1u);
  EXPECT_EQ(linked.untracked, 1u);
  EXPECT_TRUE(linked.merged);  // no commits of its own yet
  // The two columns in front of each path are git's short status: the space in " M" says that the
  // change is not staged.
  EXPECT_EQ(linked.status, (std::vector<std::string>{" M README", "?? new"}));
}

TEST(WorktreeList, SameFromEveryFolderWithFlags) {
  Repo repo;
  const auto a = repo.root() / "wt-a";
  const auto b = repo.root() / "wt-b";
  repo.git("worktree add -q -b a " + a.string());
  repo.git("worktree add -q -b b " + b.string());
  write_file(b / "x", "x\n");
  // The commit moves b past main, which ends both fresh and merged. The file dirty is written
  // after it and stays untracked, so dirty counts 1 and the committed x adds nothing.
  sh_out("git -C " + b.string() + " add x && git -C " + b.string() + " commit -q -m x");
  write_file(b / "dirty", "d\n");

  const auto from_main = list(repo.dir());
  ASSERT_TRUE(from_main.ok);
  EXPECT_EQ(from_main.repo, repo.dir().string());
  EXPECT_EQ(from_main.base, "main");
  ASSERT_EQ(from_main.worktrees.size(), 2u);
  EXPECT_EQ(from_main.worktrees[0].branch, "a");
  EXPECT_TRUE(from_main.worktrees[0].fresh);
  EXPECT_TRUE(from_main.worktrees[0].merged);
  EXPECT_EQ(from_main.worktrees[1].branch, "b");
  EXPECT_FALSE(from_main.worktrees[1].fresh);
  EXPECT_FALSE(from_main.worktrees[1].merged);
  EXPECT_EQ(from_main.worktrees[1].dirty, 1u);

  // Asked from inside a linked worktree, the answer must still name the main folder as repo and
  // leave it out of the worktrees.
  const auto from_linked = list(a);
  EXPECT_EQ(to_json(from_linked), to_json(from_main));

  // The folder goes without git being told, so git still lists the worktree. It keeps its place at
  // index 0, now missing and with nothing to count.
  fs::remove_all(a);
  const auto gone = list(repo.dir());
  EXPECT_TRUE(gone.worktrees[0].missing);
  EXPECT_EQ(gone.worktrees[0].dirty, 0u);

  const auto outside = make_dir("outside");
  EXPECT_FALSE(list(outside).ok);
  fs::remove_all(outside);
}

TEST(WorktreeListParse, BranchPrefixLockedPrunableAndBaseName) {
  // The text holds the main folder and base, the merged branch names, git's worktree list and one
  // dirty count per path. /r is the main folder and is left out, so two of the three entries
  // remain. /w2 has the same HEAD abc as /r and comes out fresh; its count is "-" and git calls it
  // prunable, and it comes out missing.
  const auto r = parse_worktree_list(
      "/r\nmain\n--8<--merged\nmain\nfeature/x\n--8<--list\nworktree /r\nHEAD abc\nbranch refs/heads/main\n\n"
      "worktree /w1\nHEAD def\nbranch refs/heads/feature/x\nlocked\n\nworktree /w2\nHEAD abc\nbranch "
      "refs/heads/main\n"
      "prunable gitdir file points to non-existent location\n\n--8<--dirty\n0\t/r\n2\t/w1\n-\t/w2\n");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.worktrees.size(), 2u);
  EXPECT_EQ(r.worktrees[0].branch, "feature/x");
  EXPECT_TRUE(r.worktrees[0].locked);
  EXPECT_TRUE(r.worktrees[0].merged);
  EXPECT_EQ(r.worktrees[0].dirty, 2u);
  EXPECT_FALSE(r.worktrees[0].missing);
  EXPECT_FALSE(r.worktrees[1].merged);  // the base's own name never counts
  EXPECT_TRUE(r.worktrees[1].missing);
  EXPECT_TRUE(r.worktrees[1].fresh);
  EXPECT_FALSE(parse_worktree_list("").ok);
}

TEST(WorktreeProbeParse, RepoFromCommonFolderAndCaps) {
  struct Case {
    const char* common;
    const char* repo;
  };
  // A closing /.git is cut off, with or without a slash after it, to get the repository's folder.
  // A bare repo.git has no such part and stays whole.
  const Case cases[] = {{"C:/work/repo/.git", "C:/work/repo"},
                        {"/srv/repo/.git/", "/srv/repo"},
                        {"/srv/repo.git", "/srv/repo.git"}};
  for (const auto& c : cases) {
    // The lines are the git folder, the common folder, the branch, then the untracked and modified
    // counts. "+1" reads as 1, and "x", not being a number, as 0.
    const auto r = parse_worktree_probe(std::string("/x/.git/worktrees/w\n") + c.common + "\nb\n+1\nx\n");
    EXPECT_TRUE(r.is_worktree);
    EXPECT_EQ(r.repo, c.repo);
    EXPECT_EQ(r.untracked, 1u);
    EXPECT_EQ(r.modified, 0u);
  }
  std::string text = "/g/w\n/g\nHEAD\n0\n250\n--8<--merged\nHEAD\n--8<--status\n";
  // One line more than the 200 that are kept, so the list is cut and truncated is set.
  for (int i = 0; i < 201; ++i) text += " M f" + std::to_string(i) + "\n";
  const auto r = parse_worktree_probe(text);
  EXPECT_EQ(r.status.size(), 200u);
  EXPECT_EQ(r.status.front(), " M f0");  // the leading space stays
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.merged);
  EXPECT_FALSE(parse_worktree_probe("only one line\n").is_worktree);
}

TEST(WorktreePrep, IncludesSizesAndSetup) {
  Repo repo;
  write_file(repo.dir() / ".gitignore", ".env\nnode_modules/\nplain.txt\n");
  // An entry must be listed here and ignored by git as well: not-ignored and README fail the
  // second test, so two of the four remain.
  write_file(repo.dir() / ".worktreeinclude", ".env\nnode_modules/\nnot-ignored\nREADME\n");
  // Sizes round up to whole KB: 2049 bytes are one more than 2 KB and give 3.
  write_file(repo.dir() / ".env", std::string(2049, 'e'));
  // One byte over 20 MiB, enough to be marked too big, yet the entry stays in the list.
  write_file(repo.dir() / "node_modules" / "a" / "big", std::string(20 * 1024 * 1024 + 1, 'b'));
  write_file(repo.dir() / "not-ignored", "n\n");
  // Commands are trimmed, blank ones dropped and the unknown key x ignored, which leaves "npm ci"
  // and "make".
  write_file(repo.dir() / ".corvella" / "worktree.json", R"({"setup": ["  npm ci ", " ", "make"], "x": 1})");
  // Started from a subfolder, to show that top is still the repository's own folder.
  auto r = worktree_prep_local(repo.dir() / "node_modules");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->top, repo.dir().string());
  EXPECT_TRUE(r->has_include_file);
  ASSERT_EQ(r->includes.size(), 2u);
  EXPECT_EQ(r->includes[0].path, ".env");
  EXPECT_EQ(r->includes[0].kb, 3u);
  EXPECT_FALSE(r->includes[0].too_big);
  EXPECT_EQ(r->includes[1].path, "node_modules/");
  EXPECT_TRUE(r->includes[1].too_big);
  EXPECT_EQ(r->setup, (std::vector<std::string>{"npm ci", "make"}));
  EXPECT_EQ(r->setup_error, "");

  const auto outside = make_dir("outside");
  auto none = worktree_prep_local(outside);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->ok);
  fs::remove_all(outside);
}

TEST(WorktreeSetup, ValuesAndRefusals) {
  struct Case {
    const char* text;
    std::vector<std::string> setup;
    const char* error;
  };
  const Case cases[] = {
      {R"({"setup": "  npm install  "})", {"npm install"}, ""},
      {R"({"setup": null})", {}, ""},
      {"{}", {}, ""},
      {"  \n ", {}, ""},
      {"{\n  \"setup\": 5\n}",
       {},
       ".corvella/worktree.json: data did not match any variant of untagged enum SetupField at line 2 column "
       "12"},
      {R"({"setup": "a", "setup": "b"})", {}, ".corvella/worktree.json: duplicate field `setup`"},
      {"[\"npm ci\"]",
       {},
       ".corvella/worktree.json: invalid type: sequence, expected struct RepoFile at line 1 column 1"},
      {"{\"setup\": [\"a\",", {}, ".corvella/worktree.json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WorktreePrepResult r;
    read_worktree_setup(c.text, r);
    EXPECT_EQ(r.setup, c.setup);
    EXPECT_TRUE(r.setup_error.starts_with(c.error)) << r.setup_error;
    if (*c.error) {
      // The duplicate and cut-off cases give only the start of their message, so this makes sure
      // they name a position too.
      EXPECT_NE(r.setup_error.find(" at line "), std::string::npos) << r.setup_error;
    }
  }
}

TEST(WorktreePrepParse, ServerText) {
  // The "+" says that the include file exists. The row with an empty path is dropped, which leaves
  // three of four, and the setup JSON may run over several lines.
  std::string text =
      "/srv/r\n--8<--include\n+\n4\t.env\n\t\nx\tnodir\n99999999999999999999999\tbig/"
      "\n--8<--setup\n{\"setup\":\n\"make\"}\n";
  const auto r = parse_worktree_prep(text);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.has_include_file);
  ASSERT_EQ(r.includes.size(), 3u);
  EXPECT_EQ(r.includes[0].kb, 4u);
  EXPECT_EQ(r.includes[1].kb, 0u);  // not a number
  EXPECT_EQ(r.includes[2].kb, 0u);  // too large
  EXPECT_EQ(r.setup, std::vector<std::string>{"make"});
  EXPECT_FALSE(parse_worktree_prep("").ok);
}

TEST(WorktreeCreate, CopiesChosenEntriesAndRefusesEscapes) {
  Repo repo;
  write_file(repo.dir() / ".env", "secret=1\n");
  write_file(repo.dir() / "deps" / "a", "a");
  write_file(repo.dir() / "deps" / "b" / "c", "c");
  write_file(repo.root() / "outside", "o");
  fs::create_directory_symlink(repo.dir() / "deps", repo.dir() / "linked");
  const auto wt = repo.root() / "nested" / "wt";
  // Refused entries are reported in the order given and do not stop the creation. "./.env" is
  // refused although it names a file inside, and so is linked, although its target is inside.
  auto r = worktree_create_local(repo.dir(), "agent-1", wt, repo.dir(),
                                 {".env", "deps/", "../outside", "/etc/passwd", "./.env", "C:x", "linked"});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Counts files, not entries: .env, deps/a and deps/b/c.
  EXPECT_EQ(r->copied, 3u);
  EXPECT_EQ(read_file(wt / ".env"), "secret=1\n");
  EXPECT_EQ(read_file(wt / "deps" / "b" / "c"), "c");
  EXPECT_EQ(r->failed, (std::vector<std::string>{
                           "../outside: not inside the repository", "/etc/passwd: not inside the repository",
                           "./.env: not inside the repository", "C:x: not inside the repository",
                           "linked: is a link, not copied"}));
  // Where "../outside" would have landed, taken from the new worktree.
  EXPECT_FALSE(fs::exists(repo.root() / "nested" / "outside"));

  // A taken branch fails before anything is copied.
  const auto wt2 = repo.root() / "wt2";
  auto taken = worktree_create_local(repo.dir(), "agent-1", wt2, repo.dir(), {".env"});
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().find("agent-1"), std::string::npos) << taken.error();
  EXPECT_FALSE(fs::exists(wt2 / ".env"));
}

}  // namespace
}  // namespace corvella::git
