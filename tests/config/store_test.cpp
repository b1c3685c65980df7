/*
 * Exercises the store from the choice of its path, through reading, migrating and saving, down to
 * the atomic write underneath. Tests plant a file, link or folder on disk, call the load and save
 * functions, then compare the error text and what is left on disk. Load and save share one rule: a
 * store that exists but cannot be read or parsed gives an error and stays as it is, while a
 * missing one gives defaults. Writes go to a sibling temporary file that is then renamed over the
 * target, so a changed inode reveals a rewrite.
 */
#include "config/store.hpp"
#include "common/atomic_file.hpp"
#include "config/server_commands.hpp"
#include "config/settings_commands.hpp"
#include "support/bounded_run.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvella::config {
namespace {

using testing::read_text;
using testing::TempConfigHome;

// Returns 0 when the path cannot be examined. Since a save renames a new file into place, the same
// inode before and after a load means that the load wrote nothing.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(StoreLocation, ConfigFolderUnlessAPortableCopy) {
  TempConfigHome home;
  const auto program_dir = home.root() / "program";
  std::filesystem::create_directories(program_dir);
  StoreLocation where{program_dir, home.config_home()};
  EXPECT_EQ(store_path(where), home.store());
  struct stat st {};
  ASSERT_EQ(::stat(home.store().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ofstream(program_dir / "servers.toml") << "";
  EXPECT_EQ(store_path(where), program_dir / "servers.toml");
  EXPECT_EQ(store_path(), home.store());
  EXPECT_EQ(data_dir(), home.store().parent_path());
}

TEST(StoreReading, NoFileGivesTheDefaultRecordAndCreatesNothing) {
  TempConfigHome home;
  auto c = read_store_file();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, Config{});
  auto loaded = load_store();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->version, 4u);
  EXPECT_FALSE(std::filesystem::exists(home.store()));
}

TEST(StoreReading, OnlyAMissingFileCountsAsNoStore) {
  TempConfigHome home;
  // The store's folder is a file: "Not a directory", never defaults.
  std::filesystem::create_directories(home.config_home());
  std::ofstream(home.config_home() / "corvella") << "not a folder";
  // Error 20 is ENOTDIR, distinct from the ENOENT of a missing file. Taking it for a missing store
  // would let the save below start from an empty record.
  auto c = read_store_file();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "read \"" + home.store().string() + "\": Not a directory (os error 20)");
  EXPECT_FALSE(save_folders({"x"}));
  EXPECT_EQ(read_text(home.config_home() / "corvella"), "not a folder");
}

TEST(StoreReading, LinkLoopAndBadTextAreReadErrors) {
  TempConfigHome home;
  home.write_store("");
  std::filesystem::remove(home.store());
  // The link points to itself, so opening it fails with ELOOP, which is 40 on Linux.
  std::filesystem::create_symlink(home.store(), home.store());
  auto loop = read_store_file();
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().find("(os error 40)"), std::string::npos) << loop.error();
  EXPECT_FALSE(save_server(Server{}));
  EXPECT_TRUE(std::filesystem::is_symlink(home.store()));

  std::filesystem::remove(home.store());
  home.write_store("theme = \"\xff\"\n");
  auto bad = read_store_file();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "read \"" + home.store().string() + "\": stream did not contain valid UTF-8");
}

TEST(StoreReading, FifoOrDeviceAtTheStorePathIsAReadErrorAtOnce) {
  for (const char* kind : {"fifo", "device link"}) {
    TempConfigHome home;
    std::filesystem::create_directories(home.store().parent_path());
    if (std::string_view(kind) == "fifo")
      ASSERT_EQ(::mkfifo(home.store().c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/zero", home.store());
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so a reader that missed the file type would hang. The bounded run turns that into a failed
    // test.
    const auto run = corvella::testing::run_bounded([] {
      auto loaded = load_config_json();
      const bool saved = save_folders({"x"}).has_value();
      return (loaded ? std::string("loaded") : loaded.error()) + (saved ? " saved" : "");
    });
    ASSERT_TRUE(run.finished) << kind << ": " << run.report;
    // A save that went through would append " saved" to the report, so this one comparison covers
    // both the load error and the refused save.
    EXPECT_EQ(run.report, "read \"" + home.store().string() + "\": not a regular file") << kind;
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(home.store()))) << kind;
  }
}

TEST(StoreReading, UnparsableFileIsNeverReplaced) {
  TempConfigHome home;
  const std::string text = "version = 4\n[settings\n";
  home.write_store(text);
  auto c = load_store();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("parse \"" + home.store().string() + "\": ")) << c.error();
  EXPECT_NE(c.error().find("line 2"), std::string::npos) << c.error();
  Server s;
  s.name = "n";
  // Both writers read the store before changing it, so they stop with the very error that
  // load_store gave. The absent temporary file below shows that no write was left half done.
  EXPECT_EQ(save_server(s).error(), c.error());
  EXPECT_EQ(delete_server("x").error(), c.error());
  EXPECT_EQ(read_text(home.store()), text);
  EXPECT_FALSE(std::filesystem::exists(home.store().parent_path() / "servers.tmp"));
}

// A layout tree 3000 levels deep, as another tool might write it: every
// reader refuses it with the file's name and the place, and no writer
// replaces the file, so nothing of it is lost.
TEST(StoreReading, TooDeepFileIsRefusedAndKept) {
  TempConfigHome home;
  std::string text =
      "version = 4\n\n[[servers]]\nid = \"s\"\nname = \"kept\"\n\n[[workspaces]]\nid = \"w\"\n"
      "name = \"deep\"\n\n[[workspaces.tabs]]\ntitle = \"t\"\n";
  std::string path = "workspaces.tabs.layout";
  for (int i = 0; i < 3000; ++i) {
    text += "\n[" + path + "]\ntype = \"split\"\n";
    path += ".a";
  }
  home.write_store(text);

  const std::string refused = "parse \"" + home.store().string() +
                              "\": tables and arrays nested deeper than 128 levels at line 383, column 1";
  EXPECT_EQ(read_store_file().error(), refused);
  EXPECT_EQ(load_config_json().error(), refused);
  EXPECT_EQ(save_settings(Settings::defaults()).error(), refused);
  Server s;
  s.name = "n";
  EXPECT_EQ(save_server(s).error(), refused);
  EXPECT_EQ(read_text(home.store()), text);
}

// A key of 50,000 dotted parts, as a generator gone wrong might write it,
// in each place a key can stand: the text is refused before the TOML
// library sees it (whose recursion would run off the end of the stack),
// with the file's name and the place, and no writer replaces the file.
TEST(StoreReading, EndlessDottedKeyIsRefusedAndKept) {
  std::string key = "a";
  for (int i = 1; i < 50000; ++i) key += ".a";
  struct Case {
    const char* name;
    std::string text;
    // Where the refusal must point: the opening bracket for a header, the first part of the key
    // otherwise. In the inline table 13 characters come before the key, which gives column 14.
    const char* place;
  } cases[] = {
      {"key", "version = 4\n" + key + " = 1\n", "line 2, column 1"},
      {"table header", "version = 4\n\n[" + key + "]\nx = 1\n", "line 3, column 1"},
      {"array of tables header", "[[" + key + "]]\n", "line 1, column 1"},
      {"inline table", "x = { y = 1, " + key + " = 1 }\n", "line 1, column 14"},
      {"under a project", "[[projects]]\npath = '/p'\n" + key + " = 1\n", "line 3, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfigHome home;
    home.write_store(c.text);
    const std::string refused = "parse \"" + home.store().string() +
                                "\": tables and arrays nested deeper than 128 levels at " + c.place;
    EXPECT_EQ(read_store_file().error(), refused);
    EXPECT_EQ(load_config_json().error(), refused);
    EXPECT_EQ(save_settings(Settings::defaults()).error(), refused);
    EXPECT_EQ(read_text(home.store()), c.text);
  }
}

TEST(StoreLoading, EmptyFileIsMigratedOnce) {
  TempConfigHome home;
  home.write_store("");
  auto c = load_store();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->version, 4u);
  EXPECT_TRUE(c->settings.paste_warn_multiline && c->settings.coord_enabled && c->settings.paste_upload);
  EXPECT_TRUE(read_text(home.store()).starts_with("version = 4\n"));
  const auto first = inode_of(home.store());
  ASSERT_TRUE(load_store());
  EXPECT_EQ(inode_of(home.store()), first) << "a store that needs nothing must not be rewritten";
}

TEST(StoreLoading, MigrationStepsAreCumulative) {
  // Each row gives a stored version and the flags expected after loading a file that sets all
  // three to false. A step forces its flag to true: multiline below version 2, coord below 3,
  // upload below 4. So a file at 2 keeps its false multiline but gets the other two. Version 7
  // stays 7, as loading does not lower a newer number.
  struct Case {
    int version;
    bool multiline, coord, upload;
  } cases[] = {{0, true, true, true}, {1, true, true, true}, {2, false, true, true}, {3, false, false, true},
               {4, false, false, false}, {7, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    TempConfigHome home;
    home.write_store("version = " + std::to_string(c.version) +
                     "\n[settings]\npasteWarnMultiline = false\ncoordEnabled = false\npasteUpload = false\n");
    auto r = load_store();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version, static_cast<std::uint32_t>(std::max(c.version, 4)));
    EXPECT_EQ(r->settings.paste_warn_multiline, c.multiline);
    EXPECT_EQ(r->settings.coord_enabled, c.coord);
    EXPECT_EQ(r->settings.paste_upload, c.upload);
  }
}

TEST(StoreLoading, CompletesFoldersAndDropsDuplicateSnippets) {
  TempConfigHome home;
  // Folders named by servers but missing from the list are added once each, compared without
  // trimming, so 'Work' and ' Work' are two. The third name is only blanks, U+3000 being the
  // ideographic space, and adds none. Snippets 1 and 2 differ only in id, so the later one goes; 3
  // has a schedule and stays.
  home.write_store(
      "version = 4\nfolders = []\n"
      "[[servers]]\nname = 'a'\nfolder = 'Work'\n"
      "[[servers]]\nname = 'b'\nfolder = ' Work'\n"
      "[[servers]]\nname = 'c'\nfolder = \" \\u3000 \"\n"
      "[[servers]]\nname = 'd'\nfolder = 'Work'\n"
      "[[snippets]]\nid = '1'\nname = 'n'\nbody = 'b'\n"
      "[[snippets]]\nid = '2'\nname = 'n'\nbody = 'b'\n"
      "[[snippets]]\nid = '3'\nname = 'n'\nbody = 'b'\nschedule = { x = 1 }\n");
  auto c = load_store();
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->folders.size(), 2u);
  EXPECT_EQ(c->folders[0].name, "Work");
  EXPECT_EQ(c->folders[1].name, " Work");
  ASSERT_EQ(c->snippets.size(), 2u);
  EXPECT_EQ(c->snippets[0].id, "1");
  EXPECT_EQ(c->snippets[1].id, "3");
  const auto first = inode_of(home.store());
  ASSERT_TRUE(load_store());
  EXPECT_EQ(inode_of(home.store()), first);
}

TEST(StoreWriting, UnknownKeysAndCommentsDoNotSurviveASave) {
  TempConfigHome home;
  home.write_store("# mine\nversion = 4\nextra = 1\n[settings]\nfontSize = 16\n");
  // A save writes the record out anew rather than editing the text, so only what the record holds
  // comes back, such as fontSize.
  ASSERT_TRUE(save_folders({"A"}));
  const auto text = read_text(home.store());
  EXPECT_EQ(text.find("mine"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("fontSize = 16\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(home.store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The last extension gives way to .tmp. A name with no dot, or only a leading one, has no
// extension, so .tmp is appended. Names in one folder that differ only in their extension
// therefore share a temporary file.
TEST(AtomicWrite, TemporaryNames) {
  EXPECT_EQ(common::temp_path_for("/d/servers.toml"), "/d/servers.tmp");
  EXPECT_EQ(common::temp_path_for("/d/known_hosts"), "/d/known_hosts.tmp");
  EXPECT_EQ(common::temp_path_for("/d/.hidden"), "/d/.hidden.tmp");
  EXPECT_EQ(common::temp_path_for("/d/a.b.c"), "/d/a.b.tmp");
}

TEST(AtomicWrite, ModeFromTheFirstByteAndExactBytes) {
  TempConfigHome home;
  const auto target = home.root() / "known_hosts";
  // A stray wide-open temporary file from an earlier run does not widen the result.
  std::ofstream(home.root() / "known_hosts.tmp") << "old junk that is longer than the new text";
  ::chmod((home.root() / "known_hosts.tmp").c_str(), 0666);
  // The length is given because the text holds a NUL, which would otherwise end it after the first
  // byte.
  const std::string bytes("a\0b\r\n", 5);
  ASSERT_TRUE(common::write_atomic(target, bytes, 0600));
  EXPECT_EQ(read_text(target), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(home.root() / "known_hosts.tmp"));
}

TEST(AtomicWrite, FailedRenameKeepsTheOldTargetAndLeavesTheTemporary) {
  TempConfigHome home;
  const auto target = home.root() / "servers.toml";
  std::filesystem::create_directories(target / "occupied");
  auto r = common::write_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("replace \"" + target.string() + "\": ")) << r.error();
  // After a failed rename the new text is complete, and it stays on disk. A failed write, tested
  // further down, removes its partial temporary file instead.
  EXPECT_EQ(read_text(home.root() / "servers.tmp"), "new");
  std::filesystem::remove_all(target);
  ASSERT_TRUE(common::write_atomic(target, "newer"));
  EXPECT_EQ(read_text(target), "newer");
  EXPECT_FALSE(std::filesystem::exists(home.root() / "servers.tmp"));
}

// A disk that fills up under a save: the write fails (here at a file size
// limit, as it would at ENOSPC), the old file stays whole, and no temporary
// file is left behind, whatever size the save would have had.
TEST(AtomicWrite, AFailedWriteKeepsTheOldTargetAndLeavesNoTemporary) {
  TempConfigHome home;
  const auto target = home.root() / "servers.toml";
  ASSERT_TRUE(common::write_atomic(target, "old"));
  for (const std::size_t size : {std::size_t{5000}, std::size_t{8192}, std::size_t{1} << 20}) {
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Passing the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead.
    const auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    // Only the soft limit is lowered, so it can be raised again without privilege. The three sizes
    // all exceed 4096, so each write is cut short.
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = common::write_atomic(target, std::string(size, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_signal);
    // Checked only once the limit and the signal handler are restored, because a failed assertion
    // leaves the test at once.
    ASSERT_FALSE(r) << size;
    EXPECT_TRUE(r.error().starts_with("write \"")) << r.error();
    EXPECT_EQ(read_text(target), "old") << size;
    EXPECT_FALSE(std::filesystem::exists(home.root() / "servers.tmp")) << size;
  }
}

// A save killed before its rename leaves its temporary file; the next load
// removes it, but never one that a save in progress holds.
TEST(StoreLoading, RemovesATemporaryFileLeftByAnInterruptedSave) {
  TempConfigHome home;
  const auto tmp = common::temp_path_for(home.store());
  std::filesystem::create_directories(tmp.parent_path());
  std::ofstream(tmp) << "half a save";
  ASSERT_TRUE(load_store());
  EXPECT_FALSE(std::filesystem::exists(tmp));

  std::ofstream(tmp) << "a save in progress";
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The held lock is what marks a save in progress. flock belongs to the open file description, so
  // a load in this same process that opens the file afresh meets the lock just as another process
  // would.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_TRUE(load_store());
  EXPECT_EQ(read_text(tmp), "a save in progress");
  ::close(fd);
}

TEST(AtomicWrite, TemporaryThatIsALinkIsNotFollowed) {
  TempConfigHome home;
  const auto victim = home.root() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, home.root() / "servers.tmp");
  // Following the link would put "x" in place of the victim's text, so the write has to fail while
  // the link stands at the temporary name.
  auto r = common::write_atomic(home.root() / "servers.toml", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("write \"")) << r.error();
  EXPECT_EQ(read_text(victim), "keep");
}

}  // namespace
}  // namespace corvella::config
