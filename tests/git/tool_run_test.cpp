// Tools on this PC: the lookup order, the missing-program and bad-folder
// answers, the kept tails and the added environment.

#include "git/tool_run.hpp"
#include "git/repo_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace corvella::git {
namespace {

using namespace testing;

// Checks how find_gh_dirs picks a program from a path text and a home folder, and how
// run_local_tool reports a run. A missing program or a bad folder still comes back as a result
// with a code, while running out of time comes back as an error.
TEST(FindGhDirs, PathEntriesFirstThenKnownFolders) {
  const auto root = make_dir("ghdirs");
  write_file(root / "a" / "gh", "");
  write_file(root / "home" / ".local" / "bin" / "gh", "");
  fs::create_directories(root / "b" / "gh");  // a folder does not count
  // Splits into a quoted b, an empty entry and an a with a space in front, which must be trimmed
  // for a/gh to be found.
  const std::string path = " \"" + (root / "b").string() + "\" :: " + (root / "a").string();
  EXPECT_EQ(find_gh_dirs("gh", path, root / "home"), root / "a" / "gh");
  EXPECT_EQ(find_gh_dirs("gh", (root / "b").string(), root / "home"),
            root / "home" / ".local" / "bin" / "gh");
  EXPECT_EQ(find_gh_dirs("no-such-tool-here", "", root / "home"), std::nullopt);
  fs::remove_all(root);
}

TEST(RunLocalTool, AnswersMissingBadFolderTailsAndEnvironment) {
  // Folder and program are both absent here, and the missing program is what gets reported.
  auto missing = run_local_tool("/no/such/folder", "no-such-tool-here", {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code, 127);
  EXPECT_TRUE(missing->missing);

  const auto file = make_dir("toolfile") / "f";
  write_file(file, "x");
  auto bad = run_local_tool(file.string(), "sh", {"-c", "true"});
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->code, 97);
  EXPECT_EQ(bad->stderr_text, "no such folder: " + file.string());

  // Of 600000 bytes the last 524288 (512 * 1024) are kept, and exit code 3 is a result, not an
  // error.
  auto big = run_local_tool(
      "", "sh",
      {"-c", "head -c 600000 /dev/zero | tr '\\0' a; printf '%s' \"$GH_PAGER$NO_COLOR\" >&2; exit 3"});
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ(big->code, 3);
  EXPECT_EQ(big->stdout_text.size(), 524288u);
  EXPECT_EQ(big->stderr_text, "cat1");

  auto slow = run_local_tool("", "sleep", {"30"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "sleep did not finish in time");
  fs::remove_all(file.parent_path());
}

}  // namespace
}  // namespace corvella::git
