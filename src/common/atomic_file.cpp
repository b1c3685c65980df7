#include "common/atomic_file.hpp"

#include "common/file_error.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace corvella::common {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) {
      err = 0;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Opens the temporary file and takes an exclusive lock on it. Another
// process (a second copy of the program) may be writing the same temporary
// file: the lock makes it wait until the first has renamed it away, and the
// inode check notices that the locked file is no longer the temporary one.
std::expected<int, std::string> open_locked_temp(const std::filesystem::path& tmp, mode_t mode) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::unexpected(file_error("write", tmp, errno));
    Fd guard(fd);
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return std::unexpected(file_error("write", tmp, errno));
    struct stat held {}, named {};
    if (::fstat(fd, &held) < 0) return std::unexpected(file_error("write", tmp, errno));
    if (::lstat(tmp.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
      return guard.release();
  }
  return std::unexpected(file_error("write", tmp, "the temporary file keeps being replaced"));
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp");
  return tmp;
}

void remove_leftover_temp(const std::filesystem::path& target) {
  const auto tmp = temp_path_for(target);
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  Fd guard(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0) return;
  // Unlinked under the lock: a writer waiting for it finds the name gone
  // and starts a fresh temporary file.
  struct stat held {}, named {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(tmp.c_str(), &named) == 0 &&
      named.st_ino == held.st_ino && named.st_dev == held.st_dev)
    ::unlink(tmp.c_str());
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode) {
  const auto tmp = temp_path_for(target);
  auto opened = open_locked_temp(tmp, mode);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);

  // A temporary file that could not be written whole (a full disk) holds
  // nothing worth keeping: it goes, under the lock still held, if the name
  // is still this one's.
  auto fail = [&](std::string error) -> std::expected<void, std::string> {
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
      ::unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };
  // The mode is set before the first byte lands, whatever the umask or an
  // earlier temporary file left.
  if (::fchmod(fd.get(), mode) < 0 || ::ftruncate(fd.get(), 0) < 0) return fail(file_error("write", tmp, errno));
  int err = 0;
  if (!write_all(fd.get(), bytes, err))
    return fail(err ? file_error("write", tmp, err) : file_error("write", tmp, "failed to write whole buffer"));
  if (::fsync(fd.get()) < 0) return fail(file_error("sync", tmp, errno));
  if (::rename(tmp.c_str(), target.c_str()) < 0) return std::unexpected(file_error("replace", target, errno));

  // The rename is durable only once the folder's entry is on the disk.
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) < 0) return std::unexpected(file_error("sync", folder, errno));
  return {};
}

std::expected<void, std::string> write_atomic_unique(const std::filesystem::path& target,
                                                     std::string_view bytes, mode_t mode) {
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = (folder / ("." + target.filename().native() + ".XXXXXX")).native();
  // mkostemp creates the file with O_EXCL and mode 0600, so it can be
  // neither an existing file nor a link planted under that name.
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(file_error("write", target, errno));
  const std::filesystem::path tmp = name;
  auto fail = [&](int err, std::string_view cause = {}) -> std::expected<void, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(err ? file_error("write", target, err) : file_error("write", target, cause));
  };
  if (::fchmod(fd.get(), mode) < 0) return fail(errno);
  int err = 0;
  if (!write_all(fd.get(), bytes, err)) return fail(err, "failed to write whole buffer");
  if (::fsync(fd.get()) < 0) return fail(errno);
  if (::close(fd.release()) < 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) < 0) return fail(errno);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) < 0) return std::unexpected(file_error("write", target, errno));
  return {};
}

}  // namespace corvella::common
