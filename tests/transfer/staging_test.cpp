// Staging files for another PC: a private folder of the right name, one
// item per file with its relative name, and nothing left on failure.

#include "common/base64.hpp"
#include "transfer/staging.hpp"
#include "transfer_fixture.hpp"

#include <boost/json/parse.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace corvella::transfer {
namespace {

using namespace testing;

// Points TMPDIR at a folder of the test's own, so a staging folder made during a test lands below
// temp_ and anything left behind can be found there.
class StagingTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    temp_ = make_temp_dir("xfertmp");
    tmpdir_.emplace("TMPDIR", temp_.string());
  }
  void TearDown() override {
    // Ends the override first, so that TMPDIR does not name a folder that is already gone.
    tmpdir_.reset();
    std::error_code ec;
    fs::remove_all(temp_, ec);
    TransferTest::TearDown();
  }
  fs::path temp_;
  std::optional<ScopedEnv> tmpdir_;
};

TEST_F(StagingTest, ItemsCarryRelativeNamesInTransferOrder) {
  put_srv("a/x.txt", "first");
  put_srv("b/x.txt", "second");
  put_srv("logs/run.txt", "log line");
  fs::create_directories(srv_ / "logs/empty");
  // put_srv hands over the tree after writing its file, but logs/empty was made after the last of
  // those calls and would still be root's.
  sh(fmt::format("chown -R {} {}", kTestUser, srv_.string()));
  auto staged = rt_.run(stage_files_for_pc(ctx_, server("a", srv_.string()), {"a/x.txt", "b/x.txt", "logs"}));
  ASSERT_TRUE(staged.has_value()) << staged.error();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : staged->items) got.emplace_back(item.rel, base64::decode(item.b64).value_or("?"));
  // A file picked by itself loses its parent folder, so the second x.txt collides and becomes "x
  // (2).txt". A file found inside a picked folder keeps that folder's name, and the empty folder
  // yields no item.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"x.txt", "first"}, {"x (2).txt", "second"}, {"logs/run.txt", "log line"}}));
  const fs::path folder(staged->folder);
  EXPECT_EQ(folder.parent_path(), temp_);
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("corvella-peer-[0-9a-f]{32}")));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(serialize_staged_item(staged->items[0]), boost::json::parse(R"({"rel":"x.txt","b64":"Zmlyc3Q="})"));
  fs::remove_all(folder);
}

TEST_F(StagingTest, OverTheStagingLimitFailsAndLeavesNoFolder) {
  const fs::path big = pc_ / "big.bin";
  write_text(big, "");
  // One byte past the limit is reported as 49 MB, so the message rounds the size up.
  fs::resize_file(big, kStagedTransferLimit + 1);
  auto staged = rt_.run(stage_files_for_pc(ctx_, pc(pc_.string()), {"big.bin"}));
  ASSERT_FALSE(staged.has_value());
  EXPECT_THAT(staged.error(), ::testing::StartsWith("too large: 49 MB is over the 48 MB limit"));
  EXPECT_TRUE(tree(temp_).empty());
}

TEST_F(StagingTest, AFileGoneBeforeItsReadFailsTheWholeRead) {
  const fs::path folder = temp_ / "staged";
  put(folder / "here.txt", "here");
  // here.txt is readable and has its listed 4 bytes, yet its item must not come back once gone.txt
  // fails.
  const std::vector<TransferredFile> files{{(folder / "here.txt").string(), 4}, {(folder / "gone.txt").string(), 3}};
  auto items = rt_.run(read_staged_files(ctx_, folder.string(), files));
  ASSERT_FALSE(items.has_value());
  EXPECT_THAT(items.error(), ::testing::StartsWith((folder / "gone.txt").string() + ": No such file"));
}

TEST(Staging, FolderNameAndModeWithoutTmpdir) {
  // A relative TMPDIR is passed over, and the folder goes under /tmp.
  ScopedEnv unset("TMPDIR", "relative/not/used");
  auto dir = create_staging_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_TRUE(dir->starts_with("/tmp/corvella-peer-"));
  EXPECT_EQ(dir->size(), std::string("/tmp/corvella-peer-").size() + 32);
  fs::remove(*dir);
}

}  // namespace
}  // namespace corvella::transfer
