#include "table_writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace corvella::embed {
namespace {

namespace fs = std::filesystem;

class TableWriterTest : public ::testing::Test {
 protected:
  // The writer makes its output folder itself: it is named inside a folder
  // the system made for this test alone, as test processes run side by side.
  void SetUp() override { dir_ = scratch_.path() / "out"; }

  static TableSpec table(std::string compressed) {
    return TableSpec{.function = "corvella::testing::table",
                     .source = "/site",
                     .files = {EmbeddedFile{.key = "/index.html",
                                            .content_type = "text/html",
                                            .size = 3,
                                            .compressed = std::move(compressed)}}};
  }

  // Every output's time stamp, after setting them all an hour back.
  std::map<std::string, fs::file_time_type> age_outputs() {
    std::map<std::string, fs::file_time_type> out;
    for (const char* name : {"assets.bin", "assets.S", "assets.cpp"}) {
      const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
      fs::last_write_time(dir_ / name, old);
      out[name] = fs::last_write_time(dir_ / name);
    }
    return out;
  }

  corvella::testing::TempDir scratch_{"corvella-table"};
  fs::path dir_;
};

// An unchanged front-end must not make the build assemble and link again:
// the outputs keep their time stamps when their bytes would not change.
TEST_F(TableWriterTest, AnUnchangedTableLeavesEveryOutputUntouched) {
  ASSERT_TRUE(write_table(table("abc"), dir_));
  const auto before = age_outputs();
  ASSERT_TRUE(write_table(table("abc"), dir_));
  for (const auto& [name, time] : before) EXPECT_EQ(fs::last_write_time(dir_ / name), time) << name;
}

TEST_F(TableWriterTest, AChangedByteRewritesTheBlobAndTheFilesNamingIt) {
  ASSERT_TRUE(write_table(table("abc"), dir_));
  const auto before = age_outputs();
  ASSERT_TRUE(write_table(table("abd"), dir_));
  for (const auto& [name, time] : before) EXPECT_GT(fs::last_write_time(dir_ / name), time) << name;
  std::ifstream blob(dir_ / "assets.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(blob), {}), "abd");
}

}  // namespace
}  // namespace corvella::embed
