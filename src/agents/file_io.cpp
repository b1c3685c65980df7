/*
 * Metadata comes from one statx wrapper, called either with a path or on an open descriptor, and
 * content comes through common::RegularFile. The two head readers share one loop that ends at a
 * byte limit, the end of the file or, on request, a line feed. Most helpers answer a failure with
 * an empty result, while ReadFile hands on an error number. A ReadFile keeps its descriptor, so
 * its size and its ranges concern the same file even if the path is replaced in between.
 */
#include "agents/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvella::agents {

namespace {

// Seconds before 1970 are negative and give none, as the unsigned result would wrap to a huge
// time.
std::optional<std::uint64_t> epoch_ns(const statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + t.tv_nsec;
}

std::optional<std::uint64_t> epoch_ms(const statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  // The division drops the part below a millisecond: 1 s and 1'999'999 ns give 1001.
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + t.tv_nsec / 1'000'000u;
}

std::optional<FileInfo> statx_info(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  FileInfo info;
  info.size = sx.stx_size;
  info.is_dir = S_ISDIR(sx.stx_mode);
  info.mtime_ms = epoch_ms(sx.stx_mtime);
  info.mtime_ns = epoch_ns(sx.stx_mtime);
  // Some file systems (and older kernels) keep no birth time.
  if (sx.stx_mask & STATX_BTIME) info.btime_ms = epoch_ms(sx.stx_btime);
  return info;
}

// Reads into `out` until `limit` bytes, end of file or a read error.
bool read_some(int fd, std::string& out, std::size_t limit, bool stop_at_newline) {
  char buf[8192];
  while (out.size() < limit) {
    // The loop condition keeps `out` below `limit` here, so the subtraction cannot wrap and the
    // text never grows past the limit.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (stop_at_newline) {
      // Only the bytes before the line feed are kept; whatever else this block read is dropped.
      if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(n))) {
        out.append(buf, static_cast<std::size_t>(static_cast<const char*>(nl) - buf));
        return true;
      }
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<FileInfo> file_info(const std::filesystem::path& path) {
  return statx_info(AT_FDCWD, path.c_str(), 0);
}

bool is_folder(const std::filesystem::path& path) {
  const auto info = file_info(path);
  return info && info->is_dir;
}

bool is_non_folder(const std::filesystem::path& path) {
  const auto info = file_info(path);
  return info && !info->is_dir;
}

std::vector<std::string> list_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* de = ::readdir(dir)) {
    const std::string_view name = de->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
  const auto file = common::RegularFile::open(path);
  if (!file) return std::nullopt;
  std::string out;
  read_some(file->fd(), out, limit, false);  // a failed read keeps what came before it
  return out;
}

std::optional<std::string> read_first_line(const std::filesystem::path& path, std::size_t limit) {
  const auto file = common::RegularFile::open(path);
  if (!file) return std::nullopt;
  std::string out;
  if (!read_some(file->fd(), out, limit, true)) return std::nullopt;
  return out;
}

std::expected<ReadFile, int> ReadFile::open(const std::filesystem::path& path) {
  auto file = common::RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  return ReadFile(std::move(*file));
}

std::expected<FileInfo, int> ReadFile::info() const {
  auto info = statx_info(file_.fd(), "", AT_EMPTY_PATH);
  // statx_info returns straight after the failed call, so errno still holds that call's error.
  if (!info) return std::unexpected(errno);
  return *info;
}

std::expected<std::string, int> ReadFile::read_range(std::uint64_t start, std::uint64_t end) const {
  return file_.read_range(start, end);
}

}  // namespace corvella::agents
