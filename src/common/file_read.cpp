/*
 * Opens files, keeps only regular ones, and reads them by position into strings. A RegularFile
 * owns its descriptor until it is destroyed, moved from or released, and the reads use pread, so
 * they leave the descriptor's own offset alone. read_whole_file joins the two steps: open, then
 * read_rest from offset 0 under the limit.
 */
#include "common/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvella::common {

namespace {

ssize_t pread_retry(int fd, char* buf, std::size_t n, std::uint64_t at) {
  for (;;) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::expected<RegularFile, int> RegularFile::open(const std::filesystem::path& path, Links links, int flags,
                                                  mode_t mode) {
  flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return std::unexpected(errno);
  // From here the object owns the descriptor, so every early return below closes it; errno is
  // copied into the result before that close runs.
  RegularFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  // Regular files ignore the flag on local file systems, but network and
  // user-space file systems may pass it on and answer EAGAIN.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return file;
}

std::expected<RegularFile, int> RegularFile::open(const std::filesystem::path& path, Links links) {
  return open(path, links, O_RDONLY);
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    // Without this both objects would close the same descriptor number, which may by then belong
    // to another file.
    other.fd_ = -1;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RegularFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<std::string, int> RegularFile::read_range(std::uint64_t offset, std::uint64_t end) const {
  std::string out;
  if (end <= offset) return out;
  out.resize(end - offset);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread_retry(fd_, out.data() + got, out.size() - got, offset + got);
    if (n < 0) return std::unexpected(errno);
    // The file ended before `end`; the bytes read so far are still returned.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<std::string, int> RegularFile::read_rest(std::uint64_t offset, std::size_t limit) const {
  std::string out;
  // Sized by the file as it was opened, plus one byte so that the end is
  // seen without growing the buffer when nothing was appended meanwhile.
  // Files of /proc tell no size, hence the floor.
  const std::uint64_t left = size_ > offset ? size_ - offset : 0;
  // With size 10000, offset 0 and a large limit the buffer is 10001 bytes: if one read brings
  // 10000, the next asks for one byte and answers 0.
  out.resize(static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(left + 1, 4096), limit + 1ull)));
  std::size_t have = 0;
  for (;;) {
    // A full buffer must grow before the next read, since pread for zero bytes answers 0 and would
    // look like the end. Holding limit + 1 bytes proves the rest too long.
    if (have == out.size()) {
      if (have > limit) return std::unexpected(EFBIG);
      out.resize(std::min(std::max<std::size_t>(have * 2, 65536), limit + 1));
    }
    const ssize_t n = pread_retry(fd_, out.data() + have, out.size() - have, offset + have);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > limit) return std::unexpected(EFBIG);
  out.resize(have);
  return out;
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                                Links links) {
  auto file = RegularFile::open(path, links);
  if (!file) return std::unexpected(file.error());
  return file->read_rest(0, limit);
}

}  // namespace corvella::common
