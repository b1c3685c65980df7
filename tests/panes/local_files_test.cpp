/*
 * Exercises the local file operations against a real file system, plus the reading of a mount
 * table and of the user-dirs configuration. Most tests build a temporary folder, run the functions
 * on real paths in it and compare results and error texts, often the whole text, so a changed
 * wording fails here too. Listings are checked both as FileEntry values and as the JSON made from
 * them. The trash test also works through environment variables, which the whole process shares.
 */
#include "panes/local_files.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"
#include "platform/mounts.hpp"
#include "platform/user_dirs.hpp"
#include "support/bounded_run.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>

namespace corvella::panes {
namespace {

namespace fs = std::filesystem;

struct Dir {
  // Must stay above p, since members are initialised in declaration order and p is read from it.
  corvella::testing::TempDir temp{"corvella-panes-files"};
  fs::path p = temp.path();
};

std::vector<std::string> names(const std::vector<FileEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

TEST(LocalFiles, ListingOrderKindsAndTimes) {
  Dir d;
  std::ofstream(d.p / "b.txt") << "bb";
  std::ofstream(d.p / "A.txt") << "a";
  fs::create_directory(d.p / "docs");
  fs::create_directory(d.p / "Zeta");
  fs::create_directory_symlink(d.p / "docs", d.p / "link");
  // The modification time is 100 seconds before the epoch; the listing is expected to report 0,
  // not a negative or wrapped number.
  utimbuf old{0, -100};
  ::utime((d.p / "A.txt").c_str(), &old);
  auto list = local_list(d.p.string()).value();
  // Folders come first, and case is ignored within each group: by bytes, Zeta would precede docs.
  // The link sorts among the files although it points to a folder.
  EXPECT_EQ(names(list), (std::vector<std::string>{"docs", "Zeta", "A.txt", "b.txt", "link"}));
  EXPECT_FALSE(list[4].is_dir);  // a link to a folder is not a folder
  EXPECT_EQ(list[4].link_target, (d.p / "docs").string());
  EXPECT_EQ(to_json(list[4]).at("kind").as_string(), "link");
  EXPECT_EQ(to_json(list[4]).at("target").as_string(), (d.p / "docs").string());
  EXPECT_EQ(list[3].link_target, std::nullopt);
  EXPECT_EQ(to_json(list[3]).at("kind").as_string(), "file");
  EXPECT_EQ(list[2].mtime, 0u);
  EXPECT_EQ(list[3].size, 2u);
  EXPECT_EQ(list[3].path, d.p.string() + "/b.txt");
  // A trailing slash on the listed folder must not be doubled in the entries' paths.
  EXPECT_EQ(local_list((d.p.string() + "/")).value()[0].path, d.p.string() + "/docs");
}

TEST(LocalFiles, NamesThatAreNotUtf8ListWithTheirExactBytes) {
  // Each kind of name the system may hold that is not UTF-8: the listing
  // shows U+FFFD for its invalid runs and carries the bytes beside, for
  // name, path and a link's target alike.
  for (const std::string name : {"caf\xe9.txt", "\xff\xfe", "a\x80b", "\xed\xa0\x80", "cut\xe2\x82"}) {
    SCOPED_TRACE(name);
    Dir d;
    std::ofstream(d.p / name) << "x";
    fs::create_symlink(d.p / name, d.p / "link");
    auto list = local_list(d.p.string()).value();
    ASSERT_EQ(list.size(), 2u);
    // As the page reads it: the written text, parsed.
    const std::string text = corvella::json::to_string(to_json(list));
    EXPECT_TRUE(common::is_valid_utf8(text));
    const auto json = corvella::json::parse(text).value();
    const auto& rows = json.get_array();
    // The sort position of the link depends on the name under test, so the rows are told apart by
    // name, not by index.
    const bool link_first = rows[0].get_object().at("name").get_string() == "link";
    const auto& file = rows[link_first ? 1 : 0];
    const auto& link = rows[link_first ? 0 : 1];
    const auto& o = file.get_object();
    EXPECT_EQ(o.at("name").get_string(), common::decode_utf8_lossy(name));
    EXPECT_EQ(corvella::json::text_bytes(o, "name"), name);
    EXPECT_EQ(corvella::json::text_bytes(o, "path"), (d.p / name).string());
    EXPECT_EQ(corvella::json::text_bytes(link.get_object(), "target"), (d.p / name).string());
    // The link's own name is valid UTF-8, so it carries no extra bytes even though its target
    // does.
    EXPECT_FALSE(link.get_object().contains("nameBytes"));
  }
}

TEST(LocalFiles, Errors) {
  Dir d;
  // local_list takes an empty path literally and fails, while list_local_dir below reads a blank
  // one as home; their error prefixes differ too.
  EXPECT_EQ(local_list("").error(), "read_dir : No such file or directory (os error 2)");
  EXPECT_EQ(list_local_dir((d.p / "none").string()).error(),
            "read " + (d.p / "none").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(list_local_dir("  "));  // the home folder
  EXPECT_TRUE(local_mkdir((d.p / "new").string()));
  EXPECT_EQ(local_mkdir((d.p / "new").string()).error(),
            "mkdir " + (d.p / "new").string() + ": File exists (os error 17)");
}

TEST(LocalFiles, TextFiles) {
  Dir d;
  const auto f = (d.p / "t.txt").string();
  ASSERT_TRUE(save_text_file(f, "héllo"));
  EXPECT_EQ(read_text_file(f).value(), "héllo");
  // The limit is inclusive: a file of exactly kTextReadMax bytes (5242880) still reads, and the
  // one byte appended next makes it too large.
  std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(kTextReadMax, 'x');
  EXPECT_TRUE(read_text_file(f));
  std::ofstream(f, std::ios::app) << "x";
  EXPECT_EQ(read_text_file(f).error(), f + ": too large (5242881 bytes)");
  std::ofstream(f, std::ios::binary | std::ios::trunc) << "\xff";
  EXPECT_TRUE(read_text_file(f).error().starts_with("read " + f + ": "));
  ASSERT_TRUE(save_text_file((d.p / "u.txt").string(), "u"));
  // The target still exists with the invalid byte in it, so this also shows that a rename replaces
  // an existing file.
  ASSERT_TRUE(local_rename((d.p / "u.txt").string(), f));
  EXPECT_EQ(read_text_file(f).value(), "u");
}

TEST(LocalFiles, FifosAndDevicesAreNoTextFiles) {
  Dir d;
  const auto fifo = (d.p / "fifo").string();
  const auto zero = (d.p / "zero").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  // Opening a FIFO nobody writes to can block and /dev/zero never ends, so a regression would
  // hang; the bounded run turns that into a failure.
  const auto run = corvella::testing::run_bounded([&] {
    std::string out;
    for (const auto& f : {fifo, zero}) out += read_text_file(f).error() + "|";
    // Nobody reads the FIFO: writing to it would wait forever.
    const auto saved = save_text_file(fifo, "x");
    out += saved ? "saved" : saved.error();
    return out;
  });
  ASSERT_TRUE(run.finished) << run.report;
  EXPECT_EQ(run.report, "read " + fifo + ": not a regular file|read " + zero + ": not a regular file|write " +
                            fifo + ": No such device or address (os error 6)");
}

TEST(LocalFiles, PathsExist) {
  Dir d;
  // Answers keep the order of the questions; an empty path counts as existing, and surrounding
  // spaces are ignored.
  EXPECT_EQ(paths_exist({"", d.p.string(), (d.p / "missing").string(), "  " + d.p.string() + " "}),
            (std::vector<bool>{true, true, false, true}));
}

TEST(LocalFiles, TrashUnderTheTestsOwnHome) {
  // GIO refuses to trash on tmpfs; a trash folder under HOME is always offered.
  Dir d;
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", d.p.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (d.p / ".local/share").c_str(), 1);
  const auto victim = (d.p / "victim.txt").string();
  std::ofstream(victim) << "x";
  // Kept and asserted only after HOME is set again, because a failed ASSERT_TRUE returns at once
  // and would leave later tests with this folder as HOME.
  auto r = local_trash(victim);
  ::setenv("HOME", saved.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(local_trash((d.p / "missing").string()).error().starts_with("trash " + (d.p / "missing").string() + ": "));
}

TEST(Mounts, UserFileSystemsOnly) {
  const char* table =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "server:/share /mnt/share nfs4 rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n";
  // Kernel file systems are dropped, the network share is kept, the repeated root appears once,
  // and the octal escape \040 becomes a space.
  EXPECT_EQ(platform::user_mount_points(table),
            (std::vector<std::string>{"/", "/media/usb stick", "/mnt/share"}));
  EXPECT_FALSE(local_drives().empty());
}

TEST(UserDirs, FromTheConfigurationOrTheConventionalFolder) {
  Dir d;
  fs::create_directories(d.p / "cfg");
  std::ofstream(d.p / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                   "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  // The configured folder is returned although it was never created.
  EXPECT_EQ(platform::user_dir("DESKTOP", d.p, d.p / "cfg"), d.p / "Schreibtisch");
  // An entry that names the home folder itself counts as unset, and the conventional Downloads is
  // offered only once it exists, as the next step shows.
  EXPECT_EQ(platform::user_dir("DOWNLOAD", d.p, d.p / "cfg"), std::nullopt);
  fs::create_directories(d.p / "Downloads");
  EXPECT_EQ(platform::user_dir("DOWNLOAD", d.p, d.p / "cfg"), d.p / "Downloads");
}

}  // namespace
}  // namespace corvella::panes
