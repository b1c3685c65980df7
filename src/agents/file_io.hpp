#pragma once
// Small read-only file helpers for the agents' stores: metadata with times
// in epoch milliseconds, bounded reads and folder listings. Nothing here
// writes, and every read lets the agents keep writing their files. Only
// regular files are read (common/file_read.hpp): a FIFO or a device in a
// store counts as a file that cannot be opened.

#include "common/file_read.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::agents {

struct FileInfo {
  std::uint64_t size = 0;
  bool is_dir = false;
  std::optional<std::uint64_t> mtime_ms;  // absent before 1970
  std::optional<std::uint64_t> mtime_ns;  // absent before 1970
  std::optional<std::uint64_t> btime_ms;  // absent before 1970 or where the file system keeps none
};

// Metadata of `path`, links followed; none when it cannot be read.
std::optional<FileInfo> file_info(const std::filesystem::path& path);

bool is_folder(const std::filesystem::path& path);      // links followed
bool is_non_folder(const std::filesystem::path& path);  // exists, links followed, not a folder

// Entry names of a folder in the order the file system lists them; empty
// when it cannot be listed.
std::vector<std::string> list_folder(const std::filesystem::path& folder);

// The first `limit` bytes of a file (fewer when it is shorter). An
// interrupted read is retried; another read error ends the reading and keeps
// what was read. None when the file cannot be opened.
std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t limit);

// The file's first line without its line feed, read no further than `limit`
// bytes (a longer line comes back cut). None when the file cannot be opened
// or a read fails.
std::optional<std::string> read_first_line(const std::filesystem::path& path, std::size_t limit);

// A file opened for reading; closes itself.
class ReadFile {
 public:
  static std::expected<ReadFile, int> open(const std::filesystem::path& path);  // errno on failure

  // Size and modification time of the open file.
  std::expected<FileInfo, int> info() const;
  // The bytes from `start` up to `end`, fewer when the file ends sooner.
  std::expected<std::string, int> read_range(std::uint64_t start, std::uint64_t end) const;

 private:
  explicit ReadFile(common::RegularFile file) : file_(std::move(file)) {}
  common::RegularFile file_;
};

}  // namespace corvella::agents
