/*
 * Exercises the recursive collection of .jsonl files on small trees built in a temporary folder:
 * which names count, in what order they arrive, and how missing folders and symbolic links are
 * treated. Most tests compare a sorted list relative to the root, since directory order is not
 * fixed; the ordering test looks at the raw result instead.
 */
#include "common/files.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace corvella::common {
namespace {

namespace fs = std::filesystem;

class CollectFiles : public ::testing::Test {
 protected:
  void touch(const fs::path& rel) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << "x";
  }
  std::vector<std::string> collect(const fs::path& from) {
    std::vector<fs::path> found;
    collect_files_recursive(from, found);
    std::vector<std::string> rel;
    // The relative path is worked out from the text alone, without resolving links, so a file
    // reached through a link keeps the link's name in the result.
    for (auto& p : found) rel.push_back(p.lexically_relative(root_).string());
    std::sort(rel.begin(), rel.end());
    return rel;
  }
  corvella::testing::TempDir temp_{"corvella-collect"};
  const fs::path root_ = temp_.path();
};

TEST_F(CollectFiles, TakesOnlyTheJsonlExtensionAtAnyDepth) {
  touch("a.jsonl");
  touch("b.JSONL");
  touch(".jsonl");
  touch("c.jsonl.bak");
  touch("d.x.jsonl");
  touch("2025/01/02/rollout-1.jsonl");
  touch("2025/01/02/notes.json");
  EXPECT_EQ(collect(root_), (std::vector<std::string>{"2025/01/02/rollout-1.jsonl", "a.jsonl", "d.x.jsonl"}));
}

TEST_F(CollectFiles, FolderContentsComeRightAfterTheFolder) {
  for (const char* f : {"p/1.jsonl", "p/q/2.jsonl", "p/q/3.jsonl", "p/z.jsonl", "s.jsonl", "t/4.jsonl"})
    touch(f);
  std::vector<fs::path> found;
  collect_files_recursive(root_, found);
  ASSERT_EQ(found.size(), 6u);
  // Depth first: the files of one folder (with its sub-folders) form one
  // unbroken run, whatever order the file system lists entries in.
  auto run_is_contiguous = [&](const fs::path& folder) {
    // Gathers the positions of the folder's files. They are unbroken when last minus first plus
    // one equals their number: 2, 3, 4 gives 3 of 3, while 2, 4 gives 3 against 2.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i].string().starts_with((root_ / folder).string() + "/")) at.push_back(i);
    return !at.empty() && at.back() - at.front() + 1 == at.size();
  };
  EXPECT_TRUE(run_is_contiguous("p"));
  EXPECT_TRUE(run_is_contiguous("p/q"));
  EXPECT_TRUE(run_is_contiguous("t"));
}

TEST_F(CollectFiles, MissingFolderAddsNothing) {
  // The entry already present shows that results are appended and the caller's vector is not
  // cleared.
  std::vector<fs::path> found{"kept"};
  collect_files_recursive(root_ / "nope", found);
  EXPECT_EQ(found, std::vector<fs::path>{"kept"});
}

TEST_F(CollectFiles, LinkCyclesEndAndLinkedFilesCount) {
  touch("store/a/one.jsonl");
  // "back" leads to a folder above itself and "self" to the folder that holds it. The walk must
  // end and still list one.jsonl once, under its direct path.
  fs::create_directory_symlink(root_ / "store", root_ / "store/a/back");
  fs::create_directory_symlink(root_ / "store/a", root_ / "store/a/self");
  touch("elsewhere/real.jsonl");
  fs::create_symlink(root_ / "elsewhere/real.jsonl", root_ / "store/link.jsonl");
  EXPECT_EQ(collect(root_ / "store"), (std::vector<std::string>{"store/a/one.jsonl", "store/link.jsonl"}));
}

TEST_F(CollectFiles, TheStartingFolderMayBeALink) {
  touch("real/x.jsonl");
  fs::create_directory_symlink(root_ / "real", root_ / "alias");
  EXPECT_EQ(collect(root_ / "alias"), (std::vector<std::string>{"alias/x.jsonl"}));
}

}  // namespace
}  // namespace corvella::common
