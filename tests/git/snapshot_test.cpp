// Snapshots of a real work tree: the repository's index, HEAD and status
// stay as they were; a put-back drops new files, keeps ignored ones, and
// its returned tree undoes it.

#include "git/snapshot.hpp"
#include "git/repo_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace corvella::git {
namespace {

using namespace testing;

TEST(Snapshot, LeavesIndexHeadAndStatusAsTheyWere) {
  Repo repo;
  write_file(repo.dir() / ".gitignore", "build/\n");
  repo.git("add .gitignore");
  repo.git("commit -q -m ignore");
  write_file(repo.dir() / "staged", "s\n");
  repo.git("add staged");
  write_file(repo.dir() / "README", "changed\n");
  write_file(repo.dir() / "untracked", "u\n");
  write_file(repo.dir() / "build" / "out.o", "o\n");
  const auto status = repo.git("status --porcelain");
  const auto index = read_file(repo.dir() / ".git" / "index");
  const auto head = repo.line("rev-parse HEAD");

  const auto r = snapshot_local(repo.dir() / "build", std::nullopt);  // from a subfolder
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.top, repo.dir().string());
  EXPECT_EQ(r.head, head);
  EXPECT_EQ(r.branch, "main");
  EXPECT_EQ(repo.git("status --porcelain"), status);
  EXPECT_EQ(read_file(repo.dir() / ".git" / "index"), index);
  EXPECT_EQ(repo.line("rev-parse HEAD"), head);
  // The tree holds tracked, changed and untracked files, not ignored ones.
  EXPECT_EQ(repo.git("ls-tree --name-only " + r.tree), ".gitignore\nREADME\nstaged\nuntracked\n");
  EXPECT_EQ(repo.line("cat-file blob " + r.tree + ":README"), "changed");

  const auto again = snapshot_local(repo.dir(), std::nullopt);
  EXPECT_EQ(again.tree, r.tree);  // unchanged folder, same tree
}

TEST(Snapshot, SeesASameSizeEditFromTheIndexsOwnTick) {
  Repo repo;
  write_file(repo.dir() / "a.txt", "one\n");
  repo.git("add a.txt");
  write_file(repo.dir() / "a.txt", "two\n");
  // Stamped with the index's own time: git must read it again, not trust it.
  sh_out("touch -r " + (repo.dir() / ".git" / "index").string() + " " + (repo.dir() / "a.txt").string());
  const auto r = snapshot_local(repo.dir(), std::nullopt);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(repo.line("cat-file blob " + r.tree + ":a.txt"), "two");
}

TEST(Snapshot, RestoreDropsNewFilesKeepsIgnoredAndCanBeUndone) {
  Repo repo;
  write_file(repo.dir() / ".gitignore", "*.log\n");
  const auto before = snapshot_local(repo.dir(), std::nullopt);
  ASSERT_TRUE(before.ok) << before.error;
  write_file(repo.dir() / "new.txt", "new\n");
  write_file(repo.dir() / "README", "edited\n");
  write_file(repo.dir() / "keep.log", "log\n");
  const auto index = read_file(repo.dir() / ".git" / "index");

  const auto back = snapshot_local(repo.dir(), before.tree);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_FALSE(fs::exists(repo.dir() / "new.txt"));
  EXPECT_EQ(read_file(repo.dir() / "README"), "hello\n");
  EXPECT_EQ(read_file(repo.dir() / "keep.log"), "log\n");
  EXPECT_EQ(read_file(repo.dir() / ".git" / "index"), index);

  const auto undo = snapshot_local(repo.dir(), back.tree);  // the tree taken just before the put-back
  ASSERT_TRUE(undo.ok) << undo.error;
  EXPECT_EQ(read_file(repo.dir() / "new.txt"), "new\n");
  EXPECT_EQ(read_file(repo.dir() / "README"), "edited\n");
}

// The two ways a snapshot runs: here, and as the script a server runs
// (given to this PC's shell, so the same repository answers both).
using Runner = std::function<SnapshotResult(const fs::path&, const std::optional<std::string>&,
                                            const std::optional<std::string>&)>;
const std::pair<const char*, Runner> kRunners[] = {
    {"here", [](const fs::path& cwd, const std::optional<std::string>& restore,
                const std::optional<std::string>& guard) { return snapshot_local(cwd, restore, guard); }},
    {"by script",
     [](const fs::path& cwd, const std::optional<std::string>& restore,
        const std::optional<std::string>& guard) {
       return parse_snapshot_output(sh_out(remote_snapshot_script(cwd.string(), restore, guard)));
     }},
};

// Ignored files the rewind would write or remove: a save made with the
// rewind's target keeps them, the rewind checks they are kept, and undoing
// brings them back.
void ignored_files_in_the_way_are_saved_and_come_back(const Runner& snapshot) {
  Repo repo;
  // A name git quotes in its listings, and that a pathspec would read as a pattern.
  const std::string notes = "no\"te*s.txt";
  write_file(repo.dir() / notes, "at the checkpoint\n");  // untracked then
  write_file(repo.dir() / "d", "a file then\n");
  const auto checkpoint =
      repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, std::nullopt).tree + " -m c");
  // Later: the notes are ignored and edited; d is a folder holding an ignored file.
  write_file(repo.dir() / ".gitignore", "no*.txt\n*.log\n");
  write_file(repo.dir() / notes, "edited after\n");
  fs::remove(repo.dir() / "d");
  write_file(repo.dir() / "d" / "x.log", "ignored log\n");
  write_file(repo.dir() / "far.log", "out of the way\n");

  const auto saved = snapshot(repo.dir(), std::nullopt, checkpoint);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(repo.line("cat-file blob " + shell_quoted(saved.tree + ":" + notes)), "edited after");
  EXPECT_EQ(repo.line("cat-file blob " + saved.tree + ":d/x.log"), "ignored log");
  EXPECT_EQ(repo.git("ls-tree " + saved.tree + " far.log"), "");  // not in the way: stays out
  const auto undo = repo.line("commit-tree " + saved.tree + " -m undo");

  const auto back = snapshot(repo.dir(), checkpoint, undo);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(read_file(repo.dir() / notes), "at the checkpoint\n");
  EXPECT_EQ(read_file(repo.dir() / "d"), "a file then\n");
  EXPECT_EQ(read_file(repo.dir() / "far.log"), "out of the way\n");

  const auto undone = snapshot(repo.dir(), undo, std::nullopt);
  ASSERT_TRUE(undone.ok) << undone.error;
  EXPECT_EQ(read_file(repo.dir() / notes), "edited after\n");
  EXPECT_EQ(read_file(repo.dir() / "d" / "x.log"), "ignored log\n");
}

// Without a save that holds them, or when they changed after it, the
// rewind is refused, names them, and touches nothing.
void rewind_over_unsaved_ignored_files_is_refused(const Runner& snapshot) {
  Repo repo;
  write_file(repo.dir() / "notes.txt", "at the checkpoint\n");
  const auto checkpoint =
      repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, std::nullopt).tree + " -m c");
  write_file(repo.dir() / ".gitignore", "notes.txt\n");
  write_file(repo.dir() / "notes.txt", "edited after\n");
  const auto undo =
      repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, checkpoint).tree + " -m undo");
  write_file(repo.dir() / "notes.txt", "edited once more\n");

  for (const std::optional<std::string>& keep : {std::optional<std::string>(), std::optional(undo)}) {
    SCOPED_TRACE(keep.value_or("no save"));
    const auto r = snapshot(repo.dir(), checkpoint, keep);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("notes.txt"), std::string::npos) << r.error;
    EXPECT_EQ(read_file(repo.dir() / "notes.txt"), "edited once more\n");
    EXPECT_TRUE(fs::exists(repo.dir() / ".gitignore"));
  }
}

// A repository of its own inside the folder is not rewound: it is named,
// and a rewind that would write into it is refused.
void nested_repositories_are_named_and_never_written_into(const Runner& snapshot) {
  Repo repo;
  write_file(repo.dir() / "lib" / "z", "plain folder then\n");
  const auto checkpoint =
      repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, std::nullopt).tree + " -m c");
  write_file(repo.dir() / "lib" / "z", "its own repository now\n");
  sh_out("cd " + shell_quoted((repo.dir() / "lib").string()) +
         " && git init -q && git add z && git commit -q -m z");

  const auto saved = snapshot(repo.dir(), std::nullopt, std::nullopt);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.nested, std::vector<std::string>{"lib"});
  const auto r = snapshot(repo.dir(), checkpoint, repo.line("commit-tree " + saved.tree + " -m u"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("lib"), std::string::npos) << r.error;
  EXPECT_EQ(read_file(repo.dir() / "lib" / "z"), "its own repository now\n");
}

// A repository of its own with no commit yet, which git cannot hold as one
// and for which "git add -A" refuses the whole folder: a save passes over
// it and names it, a rewind leaves its files as they are and never writes
// into it.
void repositories_without_a_commit_are_passed_over(const Runner& snapshot) {
  Repo repo;
  write_file(repo.dir() / "sub" / "f", "plain folder then\n");
  const auto plain =
      repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, std::nullopt).tree + " -m plain");
  fs::remove_all(repo.dir() / "sub");
  write_file(repo.dir() / "sub" / "f", "in a fresh repository\n");
  write_file(repo.dir() / "d" / "in ner" / "g", "deeper\n");
  for (const char* inner : {"sub", "d/in ner"})
    sh_out("git init -q " + shell_quoted((repo.dir() / inner).string()));
  write_file(repo.dir() / "new.txt", "saved\n");

  const auto saved = snapshot(repo.dir(), std::nullopt, std::nullopt);
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.skipped, (std::vector<std::string>{"d/in ner", "sub"}));
  EXPECT_EQ(repo.line("cat-file blob " + saved.tree + ":new.txt"), "saved");
  EXPECT_EQ(repo.git("ls-tree -r --name-only " + saved.tree + " sub d"), "");
  const auto checkpoint = repo.line("commit-tree " + saved.tree + " -m c");

  write_file(repo.dir() / "new.txt", "edited\n");
  write_file(repo.dir() / "sub" / "f", "edited in the repository\n");
  const auto guard = repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, checkpoint).tree + " -m g");
  const auto back = snapshot(repo.dir(), checkpoint, guard);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(read_file(repo.dir() / "new.txt"), "saved\n");
  EXPECT_EQ(read_file(repo.dir() / "sub" / "f"), "edited in the repository\n");
  EXPECT_EQ(read_file(repo.dir() / "d" / "in ner" / "g"), "deeper\n");
  EXPECT_EQ(back.nested, (std::vector<std::string>{"d/in ner", "sub"}));

  const auto into = snapshot(repo.dir(), plain, guard);
  EXPECT_FALSE(into.ok);
  EXPECT_NE(into.error.find("sub"), std::string::npos) << into.error;
  EXPECT_EQ(read_file(repo.dir() / "sub" / "f"), "edited in the repository\n");
}

// A path that changes once the checkpoint saved just before a rewind has
// read it: a download still writing while that save runs, or anything
// written after it. The change comes from a clean filter on a file the save
// reads last, so it lands in the middle of the save as git makes it.
enum class Change { created, modified, deleted, link, folder };
enum class When { before, during, after, putting_back };
constexpr Change kChanges[] = {Change::created, Change::modified, Change::deleted, Change::link,
                               Change::folder};
constexpr When kWhens[] = {When::before, When::during, When::after, When::putting_back};
constexpr const char* kChangeNames[] = {"created", "modified", "deleted", "replaced by a link",
                                        "replaced by a folder"};
constexpr const char* kWhenNames[] = {"before the save", "during the save", "after the save",
                                      "while the files go back"};

void change_path(const fs::path& p, Change change) {
  switch (change) {
    case Change::created:
    case Change::modified:
      write_file(p, "new content\n");
      break;
    case Change::deleted:
      fs::remove(p);
      break;
    case Change::link:
      fs::remove(p);
      fs::create_symlink("elsewhere", p);
      break;
    case Change::folder:
      fs::remove(p);
      write_file(p / "x", "inside\n");
      break;
  }
}

void a_rewind_keeps_what_its_save_did_not_hold(const Runner& snapshot, Change change, When when) {
  Repo repo;
  const fs::path p = repo.dir() / "p";
  const fs::path armed = repo.root() / "armed";
  // The last name the save reads: untracked, after every other name.
  write_file(repo.dir() / "~seam", "seam\n");
  write_file(repo.dir() / ".git" / "info" / "attributes", "/~seam filter=seam\n");
  repo.git(
      "config filter.seam.clean " +
      shell_quoted("cat; if [ -e " + shell_quoted(armed.string()) + " ]; then rm -f " +
                   shell_quoted(armed.string()) + "; " +
                   std::string(change == Change::created || change == Change::modified
                                   ? "printf 'new content\\n' > p"
                               : change == Change::deleted ? "rm p"
                               : change == Change::link    ? "rm p && ln -s elsewhere p"
                                                           : "rm p && mkdir p && printf 'inside\\n' > p/x") +
                   "; fi"));
  if (change != Change::created) write_file(p, "then\n");
  const auto checkpoint =
      repo.line("commit-tree " + snapshot(repo.dir(), std::nullopt, std::nullopt).tree + " -m c");
  write_file(repo.dir() / "README", "edited\n");  // rewound whenever the rewind goes ahead
  // So that the put-back writes p, whose file changes after it hashed it.
  if (when == When::putting_back && change != Change::created) write_file(p, "edited\n");

  if (when == When::before) change_path(p, change);
  if (when == When::during) write_file(armed, "");
  const auto saved = snapshot(repo.dir(), std::nullopt, checkpoint);
  ASSERT_TRUE(saved.ok) << saved.error;
  ASSERT_FALSE(fs::exists(armed));
  const auto guard = repo.line("commit-tree " + saved.tree + " -m g");
  if (when == When::after) change_path(p, change);
  if (when == When::putting_back) write_file(armed, "");
  const auto back = snapshot(repo.dir(), checkpoint, guard);
  ASSERT_FALSE(fs::exists(armed));
  if (when == When::putting_back && change == Change::created) {
    // Never in the put-back's way: it stays, and the rest goes back.
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(read_file(p), "new content\n");
    EXPECT_EQ(read_file(repo.dir() / "README"), "hello\n");
    return;
  }
  if (when == When::putting_back && change == Change::deleted) {
    // Gone as git reached it: nothing to keep; the save holds what it was.
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(read_file(p), "then\n");
    EXPECT_EQ(repo.line("cat-file blob " + guard + ":p"), "edited");
    return;
  }
  if (when == When::before) {
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(read_file(repo.dir() / "README"), "hello\n");
    if (change == Change::created) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
    } else {
      EXPECT_EQ(read_file(p), "then\n");
    }
    return;
  }
  EXPECT_FALSE(back.ok);
  EXPECT_TRUE(back.error.find(": p") != std::string::npos || back.error.find("'p'") != std::string::npos)
      << back.error;
  EXPECT_EQ(read_file(repo.dir() / "README"), "edited\n");
  if (change == Change::created || change == Change::modified) {
    EXPECT_EQ(read_file(p), "new content\n");
  }
  if (change == Change::deleted) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
  }
  if (change == Change::link) {
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(p)) ? fs::read_symlink(p) : fs::path(), "elsewhere");
  }
  if (change == Change::folder) {
    EXPECT_EQ(read_file(p / "x"), "inside\n");
  }
}

TEST(Snapshot, ARewindKeepsAndNamesWhatItsSaveDidNotHold) {
  for (const auto& [name, runner] : kRunners)
    for (const auto change : kChanges)
      for (const auto when : kWhens) {
        SCOPED_TRACE(std::string(name) + ": " + kChangeNames[int(change)] + " " + kWhenNames[int(when)]);
        a_rewind_keeps_what_its_save_did_not_hold(runner, change, when);
      }
}

TEST(Snapshot, RepositoriesWithoutACommitArePassedOver) {
  for (const auto& [name, runner] : kRunners) {
    SCOPED_TRACE(name);
    repositories_without_a_commit_are_passed_over(runner);
  }
}

TEST(Snapshot, IgnoredFilesInTheRewindsWayAreSavedAndComeBack) {
  for (const auto& [name, runner] : kRunners) {
    SCOPED_TRACE(name);
    ignored_files_in_the_way_are_saved_and_come_back(runner);
  }
}

TEST(Snapshot, RewindOverUnsavedIgnoredFilesIsRefused) {
  for (const auto& [name, runner] : kRunners) {
    SCOPED_TRACE(name);
    rewind_over_unsaved_ignored_files_is_refused(runner);
  }
}

TEST(Snapshot, NestedRepositoriesAreNamedAndNeverWrittenInto) {
  for (const auto& [name, runner] : kRunners) {
    SCOPED_TRACE(name);
    nested_repositories_are_named_and_never_written_into(runner);
  }
}

TEST(Snapshot, FailuresAnswerInTheResult) {
  Repo repo;
  const auto outside = make_dir("notgit");
  struct Case {
    fs::path cwd;
    std::optional<std::string> restore;
    std::string error_start;
  };
  const Case cases[] = {
      {repo.root() / "missing", std::nullopt, "no such folder"},
      {outside, std::nullopt, "not a git repository"},
      {repo.dir(), std::string("0000000000000000000000000000000000000000"), "could not put the files back: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.string());
    const auto r = snapshot_local(c.cwd, c.restore);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.starts_with(c.error_start)) << r.error;
    EXPECT_EQ(r.tree, "");
  }
  fs::remove_all(outside);
}

TEST(Snapshot, RepositoryWithoutCommitsOrIndex) {
  const auto dir = make_dir("emptyrepo");
  sh_out("git -C " + dir.string() + " init -q -b main");
  write_file(dir / "a", "a\n");
  const auto r = snapshot_local(dir, std::nullopt);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.head, "");
  EXPECT_FALSE(r.tree.empty());
  EXPECT_FALSE(fs::exists(dir / ".git" / "index"));
  fs::remove_all(dir);
}

TEST(SnapshotOutput, ReadsKeyLines) {
  struct Case {
    const char* text;
    bool ok;
    const char* tree;
    const char* error;
  };
  const Case cases[] = {
      {"top=/r\nhead=h\nbranch=main\ntree=t\nerror=\n", true, "t", ""},
      {"top=/r\r\ntree= t2 \nnoise\nerror=\ntree=t3\n", true, "t3", ""},
      {"top=/r\nhead=h\nerror=\n", false, "", ""},  // no tree line
      {"error=not a git repository\n", false, "", "not a git repository"},
      {"top=/r\ntree=t\nerror=could not put the files back\n", false, "t", "could not put the files back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_snapshot_output(c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.tree, c.tree);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
}  // namespace corvella::git
