#pragma once
// Opening and reading files that lie in folders the program does not own:
// the agents' stores and logs, key files, known_hosts, the store file a
// person may edit, settings of other programs. Only regular files are
// taken. Opening never blocks (a FIFO's open would wait for a writer that
// never comes) and a FIFO, socket, device or folder is refused before a
// byte is read, so an odd file cannot hang a caller that holds a lock, and
// a link to /dev/zero cannot make a whole-file read grow without end.
// Failures are errno values; the cause the system has no errno for is
// kNotRegularFile, which os_error() words "not a regular file".

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace corvella::common {

// Whether a link as the path's last component is followed or refused
// (refused: ELOOP).
enum class Links { follow, refuse };

inline constexpr int kNotRegularFile = -1;

// A regular file, open; closes itself.
class RegularFile {
 public:
  // Opens `path` with `flags` (an access mode, plus O_CREAT, O_APPEND, ...
  // as open(2) takes them, with `mode` for a new file) and keeps it only
  // when it is a regular file. The descriptor is close-on-exec and blocks
  // as usual once open.
  static std::expected<RegularFile, int> open(const std::filesystem::path& path, Links links, int flags,
                                              mode_t mode = 0);
  // For reading.
  static std::expected<RegularFile, int> open(const std::filesystem::path& path, Links links = Links::follow);

  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // Hands the descriptor over; the caller closes it.
  int release();
  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // The bytes from `offset` up to `end`, fewer when the file ends sooner.
  // An interrupted read is retried.
  std::expected<std::string, int> read_range(std::uint64_t offset, std::uint64_t end) const;
  // Every byte from `offset` to the end of the file, or EFBIG when there
  // are more than `limit` (the file may grow while it is read). `limit`
  // is a real bound, below SIZE_MAX.
  std::expected<std::string, int> read_rest(std::uint64_t offset, std::size_t limit) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// The bytes of a regular file of at most `limit` bytes (EFBIG for a longer
// one), or the errno of the failing open or read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                                Links links = Links::follow);

}  // namespace corvella::common
