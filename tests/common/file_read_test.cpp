/*
 * Checks that file reads accept regular files only and that other kinds are refused without
 * blocking. The fixture lays out one entry of each kind in a temporary folder; a table of reads
 * then compares outcomes as text, so bytes and errors share one column. A last test opens a file
 * for appending and reads it back by offset, which covers the open flags and the size limits.
 */
#include "common/file_read.hpp"
#include "common/file_error.hpp"

#include "support/bounded_run.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace corvella::common {
namespace {

namespace fs = std::filesystem;

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(root_ / "plain") << "0123456789";
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root_ / "zero");
    fs::create_symlink(root_ / "plain", root_ / "link");
    fs::create_symlink(root_ / "fifo", root_ / "fifo-link");
    fs::create_directory(root_ / "folder");
  }

  // What a read answers, as text: the bytes or the error's wording.
  static std::string outcome(const std::expected<std::string, int>& r) {
    return r ? "bytes " + *r : "error " + os_error(r.error());
  }

  // Must stay declared before root_, which is initialised from it.
  corvella::testing::TempDir temp_{"corvella-file-read"};
  const fs::path root_ = temp_.path();
};

TEST_F(FileRead, OnlyRegularFilesAreReadAndNothingBlocks) {
  const std::string not_regular = "error " + os_error(kNotRegularFile);
  const std::string too_large = "error " + os_error(EFBIG);
  const struct {
    const char* name;
    std::size_t limit;
    Links links;
    std::string want;
  } rows[] = {
      {"plain", 10, Links::follow, "bytes 0123456789"},
      {"plain", 9, Links::follow, too_large},
      {"link", 64, Links::follow, "bytes 0123456789"},
      {"link", 64, Links::refuse, "error " + os_error(ELOOP)},
      {"fifo", 64, Links::follow, not_regular},
      {"fifo-link", 64, Links::follow, not_regular},
      {"zero", 1u << 30, Links::follow, not_regular},
      {"folder", 64, Links::follow, not_regular},
      {"missing", 64, Links::follow, "error " + os_error(ENOENT)},
  };
  for (const auto& row : rows) {
    const auto run = corvella::testing::run_bounded(
        [&] { return outcome(read_whole_file(root_ / row.name, row.limit, row.links)); });
    ASSERT_TRUE(run.finished) << row.name << ": " << run.report;
    EXPECT_EQ(run.report, row.want) << row.name;
  }
}

TEST_F(FileRead, NotRegularReadsAsPlainWords) {
  EXPECT_EQ(file_error("read", "/x/servers.toml", kNotRegularFile),
            "read \"/x/servers.toml\": not a regular file");
}

TEST_F(FileRead, OpenedFileBlocksAgainAndKeepsAppending) {
  auto file = RegularFile::open(root_ / "plain", Links::refuse, O_WRONLY | O_APPEND);
  ASSERT_TRUE(file) << os_error(file.error());
  // Masks out both flags and expects O_APPEND alone, so O_NONBLOCK must be off again by the time
  // open returns.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  EXPECT_EQ(file->size(), 10u);
  ASSERT_EQ(::write(file->fd(), "ab", 2), 2);
  auto reader = RegularFile::open(root_ / "plain");
  ASSERT_TRUE(reader);
  // The file now holds 12 bytes. A range running past the end gives what is there, here 4 of the
  // 100 asked for.
  EXPECT_EQ(reader->read_range(8, 100).value(), "89ab");
  // From offset 4 there are 8 bytes left: a limit of 8 takes them, 7 is an error and not a
  // shortened read.
  EXPECT_EQ(reader->read_rest(4, 8).value(), "456789ab");
  EXPECT_EQ(reader->read_rest(4, 7).error(), EFBIG);
}

}  // namespace
}  // namespace corvella::common
