// Local listings for uploads: the folder walk's order and what it leaves
// out, and the dropped items' names, folders, files and skips.

#include "ssh/peers.hpp"
#include "support/source_files.hpp"
#include "ssh/sftp_local.hpp"
#include "ssh/sftp_transfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace corvella::ssh {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class SftpLocalTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("sftplocal"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void file(const std::string& rel, const std::string& content = "x") {
    fs::create_directories((dir_ / rel).parent_path());
    write_text(dir_ / rel, content);
  }
  // The names of `rel` in the order the file system lists them.
  std::vector<std::string> listing(const std::string& rel) {
    std::vector<std::string> out;
    DIR* d = ::opendir((dir_ / rel).c_str());
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
    ::closedir(d);
    return out;
  }
  fs::path dir_;
};

TEST_F(SftpLocalTest, WalkListsFilesDepthFirstAndSkipsLinks) {
  file("A/a1", "12345");
  file("A/B/b1");
  file("A/a2");
  file("A/C/c1");
  fs::create_directories(dir_ / "A/empty");
  fs::create_symlink(dir_ / "A/B", dir_ / "A/link-to-B");
  fs::create_symlink(dir_ / "A/a1", dir_ / "A/link-to-a1");
  ASSERT_EQ(::mkfifo((dir_ / "A/B/pipe").c_str(), 0600), 0);
  auto walked = walk_local_folder((dir_ / "A").string());
  ASSERT_TRUE(walked.has_value()) << walked.error();
  ASSERT_EQ(walked->skipped.size(), 1u);
  EXPECT_EQ(walked->skipped[0].local, (dir_ / "A/B/pipe").string());
  EXPECT_EQ(walked->skipped[0].text,
            (dir_ / "A/B/pipe").string() + ": a FIFO, not a regular file or folder \u2014 skipped");

  // Root files in listing order, then the folder listed last first.
  std::vector<std::string> expected;
  std::vector<std::string> folders;
  for (const auto& n : listing("A")) {
    if (n == "a1" || n == "a2") expected.push_back(n);
    if (n == "B" || n == "C") folders.push_back(n);
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) expected.push_back(*it == "B" ? "B/b1" : "C/c1");
  std::vector<std::string> got;
  for (const auto& f : walked->files) got.push_back(f.relative);
  EXPECT_EQ(got, expected);
  for (const auto& f : walked->files) {
    EXPECT_EQ(f.local, (dir_ / "A" / f.relative).string());
    if (f.relative == "a1") EXPECT_EQ(f.size, 5u);
  }

  auto missing = walk_local_folder((dir_ / "none").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "read_dir " + (dir_ / "none").string() + ": No such file or directory (os error 2)");
}

TEST_F(SftpLocalTest, DroppedItemsGetUniqueNamesFoldersAndSortedFiles) {
  file("one/photo.png", "123");
  file("two/photo.png", "4567");
  file("three/photo.png");
  file("tree/z.txt", "zz");
  file("tree/sub/a.txt", "a");
  fs::create_directories(dir_ / "tree/only-empty/inner");
  fs::create_symlink(dir_ / "tree/sub", dir_ / "tree/link");
  auto listing = list_dropped_items({(dir_ / "one/photo.png").string(), (dir_ / "two/photo.png").string(),
                                     (dir_ / "three/photo.png").string(), (dir_ / "tree").string()},
                                    "S");
  ASSERT_TRUE(listing.has_value()) << listing.error();
  EXPECT_THAT(listing->top_names, ElementsAre("S-photo.png", "S-2-photo.png", "S-3-photo.png", "S-tree"));
  EXPECT_THAT(listing->folders, ElementsAre("S-tree", "S-tree/only-empty", "S-tree/only-empty/inner", "S-tree/sub"));
  std::vector<std::string> remote;
  for (const auto& f : listing->files) remote.push_back(f.relative);
  EXPECT_THAT(remote, ElementsAre("S-photo.png", "S-2-photo.png", "S-3-photo.png", "S-tree/sub/a.txt", "S-tree/z.txt"));
  EXPECT_EQ(listing->total, 3u + 4u + 1u + 1u + 2u);
  EXPECT_EQ(listing->skipped, 0u);

  // A FIFO, dropped or in a dropped folder, is counted and named, never listed.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_ / "tree/sub/pipe").c_str(), 0600), 0);
  auto piped = list_dropped_items({(dir_ / "tree").string(), (dir_ / "pipe").string()}, "S");
  ASSERT_TRUE(piped.has_value()) << piped.error();
  EXPECT_THAT(piped->top_names, ElementsAre("S-tree"));
  std::vector<std::string> piped_remote;
  for (const auto& f : piped->files) piped_remote.push_back(f.relative);
  EXPECT_THAT(piped_remote, ElementsAre("S-tree/sub/a.txt", "S-tree/z.txt"));
  EXPECT_EQ(piped->skipped, 2u);
  EXPECT_EQ(piped->last_skipped, (dir_ / "pipe").string() + ": a FIFO, not a regular file or folder \u2014 skipped");

  // A path whose last piece is no ordinary name goes by "drop".
  auto dotted = list_dropped_items({(dir_ / "one/.").string()}, "S");
  ASSERT_TRUE(dotted.has_value());
  EXPECT_THAT(dotted->top_names, ElementsAre("S-drop"));
  EXPECT_EQ(dotted->files.at(0).relative, "S-drop/photo.png");

  auto missing = list_dropped_items({(dir_ / "none").string()}, "S");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "read " + (dir_ / "none").string() + ": No such file or directory (os error 2)");
}

// Every type a mode can hold: only a regular file, a folder or a link is
// something a copy may open; every other is named, the same way each way.
TEST(SftpEntryKindTest, EveryTypeButFileFolderAndLinkIsNamedAndNeverCopied) {
  const std::map<unsigned, const char*> named = {
      {S_IFIFO, "a FIFO"},
      {S_IFSOCK, "a socket"},
      {S_IFCHR, "a character device"},
      {S_IFBLK, "a block device"},
  };
  for (unsigned k = 0; k < 16; ++k) {  // the four type bits of a mode
    const unsigned type = k << 12;
    SCOPED_TRACE(type);
    const unsigned mode = type | 0644;
    sftp::Attrs attrs;
    attrs.permissions = mode;
    const auto kind = special_kind(mode);
    if (type == S_IFREG || type == S_IFDIR || type == S_IFLNK) {
      EXPECT_EQ(kind, std::nullopt);
      EXPECT_EQ(not_fetched_text("/srv/e", attrs), std::nullopt);
      continue;
    }
    const std::string want = named.contains(type) ? named.at(type) : "of an unknown kind";
    EXPECT_EQ(kind, want);
    const std::string text = "/srv/e: " + want + ", not a regular file or folder \u2014 skipped";
    EXPECT_EQ(not_uploaded_text("/srv/e", mode), text);
    EXPECT_EQ(not_fetched_text("/srv/e", attrs), text);
  }
  // A server that gives no type leaves the entry to be opened as a file.
  EXPECT_EQ(not_fetched_text("/srv/e", sftp::Attrs{}), std::nullopt);
}

// A name a C string would cut short at its NUL names another file: it is
// no ordinary name anywhere one is asked for.
TEST(SftpNameTest, OnlyOneOrdinaryPieceIsAName) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    const char* problem;  // nullptr: ordinary
  };
  const Case cases[] = {
      {"notes.txt", nullptr},
      {".bashrc", nullptr},
      {"", "empty name"},
      {".bashrc\0.txt"s, "name holds a NUL byte"},
      {"\0"s, "name holds a NUL byte"},
      {"a/b", "name holds \"/\""},
      {".", "name is \".\" or \"..\""},
      {"..", "name is \".\" or \"..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown_name(c.name));
    const auto problem = name_problem(c.name);
    EXPECT_EQ(problem.has_value(), c.problem != nullptr);
    if (problem && c.problem) {
      EXPECT_EQ(*problem, c.problem);
    }
    EXPECT_EQ(is_ordinary_name(c.name), c.problem == nullptr);
  }
  EXPECT_EQ(shown_name("x\0y"s), "x\\0y");
}

// How often each source file below src/ holds `needle`, for those that do.
std::map<std::string, int> sources_holding(std::string_view needle) {
  std::map<std::string, int> out;
  corvella::testing::walk_src({".cpp", ".hpp"}, [&](const corvella::testing::SourceFile& f) {
    int n = 0;
    for (std::size_t at = f.text.find(needle); at != std::string::npos; at = f.text.find(needle, at + 1)) ++n;
    if (n != 0) out["src/" + f.rel] = n;
  });
  return out;
}

// A copy enters a folder on the server only through enter_remote_folder,
// which looks at what it entered before anything is written into it, and
// makes a local folder only below the folder it holds (open_target_folder):
// a folder made anywhere else in a copy would be written through a link
// standing there. The other places make folders that belong to no copy:
// the browser's own New folder, the paste folder, keys, scripts, replies,
// and the linked PCs' own transfers.
TEST(CopyRoads, FoldersAreMadeOnlyWhereACopyChecksThem) {
  const std::map<std::string, int> remote = {
      {"src/agents/remote/rc_remote.cpp", 1}, {"src/coord/bridge_reply_file.cpp", 1},
      {"src/ssh/deploy_key.cpp", 1},          {"src/ssh/remote_bridge.cpp", 1},
      {"src/ssh/remote_put.cpp", 1},          {"src/ssh/sftp_commands.cpp", 1},
      {"src/ssh/sftp_transfer.cpp", 1},       {"src/transfer/endpoint.cpp", 1},
  };
  EXPECT_EQ(sources_holding("->mkdir("), remote);
  EXPECT_EQ(sources_holding("mkdirat("), (std::map<std::string, int>{{"src/ssh/sftp_transfer.cpp", 1}}));
}

}  // namespace
}  // namespace corvella::ssh
