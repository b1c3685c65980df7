#include "transfer/block_copy.hpp"

#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "platform/unique_fd.hpp"
#include "ssh/sftp_timed.hpp"
#include "ssh/sftp_transfer.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace corvella::transfer {

namespace asio = boost::asio;
namespace sftp = ssh::sftp;
using Copied = std::expected<std::uint64_t, std::string>;
using Done = std::expected<void, std::string>;

void RunProgress::add(std::uint64_t n) {
  done += n;
  if (!callback) return;
  const auto now = std::chrono::steady_clock::now();
  // A clock reading before `last` counts as no time passed.
  if (now < last || now - last < interval) return;
  last = now;
  callback(done, total);
}

namespace {

ssh::Deadline in(std::chrono::milliseconds limit) { return ssh::Clock::now() + limit; }

// One system call on the blocking pool: its non-negative answer, or the
// text of its errno.
template <typename F>
asio::awaitable<std::expected<int, std::string>> sys(const asio::any_io_executor& ex, F fn) {
  auto job = co_await common::run_blocking(ex, [fn]() mutable {
    const int rc = fn();
    return std::pair<int, int>(rc, rc < 0 ? errno : 0);
  });
  if (!job) co_return std::unexpected(std::string("background task failed"));
  if (job->first < 0) co_return std::unexpected(common::os_error(job->second));
  co_return job->first;
}

// Moves the finished part onto the destination unless something is there.
int rename_noreplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link refuses an existing name
  // just the same.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

// A local part that is removed when its copy is abandoned (the run's task
// cancelled mid-file), so nothing half-written stays behind.
class LocalPart {
 public:
  explicit LocalPart(std::string path) : path_(std::move(path)) {}
  ~LocalPart() {
    if (armed_) ::unlink(path_.c_str());
  }
  LocalPart(const LocalPart&) = delete;
  LocalPart& operator=(const LocalPart&) = delete;
  void disarm() { armed_ = false; }

 private:
  std::string path_;
  bool armed_ = true;
};

struct Source {
  platform::UniqueFd fd;
  std::unique_ptr<ssh::SftpFile> file;
  std::unique_ptr<ssh::BlockReader> reader;
};

asio::awaitable<std::expected<Source, std::string>> open_source(const TransferContext& ctx,
                                                                const ResolvedEndpoint& from, const std::string& src) {
  Source s;
  if (from.is_local()) {
    // Only a regular file is opened: a pipe put in its place since the
    // plan was made would hold the read forever.
    auto fd = co_await sys(ctx.blocking, [&src] {
      auto file = common::RegularFile::open(src);
      if (!file) errno = file.error() == common::kNotRegularFile ? EINVAL : file.error();
      return file ? file->release() : -1;
    });
    if (!fd) co_return std::unexpected(fmt::format("{}: {}", src, fd.error()));
    s.fd = platform::UniqueFd(*fd);
    s.reader = std::make_unique<ssh::LocalBlocks>(ctx.blocking, s.fd.get());
    co_return s;
  }
  auto file = co_await ssh::sftp_open_timed(src, from.sftp, src, ctx.limits.sftp_op);
  if (!file) co_return std::unexpected(file.error());
  s.file = std::move(*file);
  s.reader = std::make_unique<ssh::RemoteReader>(*s.file);
  co_return s;
}

// Local destination: data, fdatasync, close, then the rename. Each step's
// failure is the text after "{src} → {dst}: ".
asio::awaitable<Copied> copy_to_local(const TransferContext& ctx, ssh::BlockReader& reader, const std::string& part,
                                      const std::string& dst, RunProgress& progress) {
  auto fd = co_await sys(ctx.blocking, [&part] {
    return ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  });
  if (!fd) co_return std::unexpected(fmt::format("{}: {}", part, fd.error()));
  LocalPart guard(part);
  platform::UniqueFd out(*fd);

  ssh::LocalBlocks writer(ctx.blocking, out.get());
  const std::function<void(std::uint64_t)> on_block = [&progress](std::uint64_t n) { progress.add(n); };
  auto copied = co_await ssh::copy_blocks(reader, writer, nullptr, ctx.limits.stall, on_block);
  Done finished;
  if (!copied) {
    finished = std::unexpected(copied.error());
  } else if (auto synced = co_await sys(ctx.blocking, [raw = out.get()] { return ::fdatasync(raw); }); !synced) {
    finished = std::unexpected("flush failed: " + synced.error());
  } else if (auto closed = co_await sys(ctx.blocking, [raw = out.release()] { return ::close(raw); }); !closed) {
    finished = std::unexpected("close failed: " + closed.error());
  } else if (auto moved = co_await sys(ctx.blocking, [&part, &dst] {
               return rename_noreplace(part.c_str(), dst.c_str());
             });
             !moved) {
    finished = std::unexpected("finalize (rename): " + moved.error());
  }
  if (finished) {
    guard.disarm();
    co_return *copied;
  }
  out.reset();
  // The removal's own outcome makes no difference to the answer.
  (void)co_await sys(ctx.blocking, [&part] { return ::unlink(part.c_str()); });
  guard.disarm();
  co_return std::unexpected(finished.error());
}

// Data, the close (which waits for every write's answer) and the rename
// onto the destination; the text of the step that failed.
asio::awaitable<Copied> fill_remote_part(const TransferContext& ctx, const ssh::SharedSftp& sftp, ssh::SftpFile& file,
                                         ssh::BlockReader& reader, const std::string& part, const std::string& dst,
                                         RunProgress& progress) {
  ssh::RemoteWriter writer(file);
  const std::function<void(std::uint64_t)> on_block = [&progress](std::uint64_t n) { progress.add(n); };
  auto copied = co_await ssh::copy_blocks(reader, writer, nullptr, ctx.limits.stall, on_block);
  if (!copied) co_return copied;
  if (auto closed = co_await file.close(in(ctx.limits.stall)); !closed) {
    // A server that stopped answering shows here as a stalled write.
    co_return std::unexpected(closed.error().timed_out() ? std::string(ssh::kWriteStalled)
                                                         : "close failed: " + closed.error().text);
  }
  // The plain version 3 rename, which refuses an existing target.
  auto rename = [&](ssh::Deadline d) { return sftp->rename(part, dst, d); };
  if (auto moved = co_await ssh::sftp_timed<void>("finalize (rename)", rename, ctx.limits.sftp_op); !moved)
    co_return std::unexpected(moved.error());
  co_return copied;
}

asio::awaitable<Copied> copy_to_remote(const TransferContext& ctx, const ssh::SharedSftp& sftp,
                                       ssh::BlockReader& reader, const std::string& part, const std::string& dst,
                                       RunProgress& progress) {
  auto create = [&](ssh::Deadline d) {
    return sftp->open_file(part, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive, {}, d);
  };
  auto file = co_await ssh::sftp_timed<std::unique_ptr<ssh::SftpFile>>(part, create, ctx.limits.sftp_op);
  Copied copied;
  std::exception_ptr abandoned;
  if (file) {
    try {
      copied = co_await fill_remote_part(ctx, sftp, **file, reader, part, dst, progress);
    } catch (...) {
      abandoned = std::current_exception();  // the run's task was cancelled mid-file; thrown on below
    }
    if (copied && !abandoned) co_return copied;
    file->reset();  // closes the handle without waiting, before the removal
  } else {
    copied = std::unexpected(file.error());
    // A cancellation that cut the wait for the answer leaves it unknown
    // whether the server made the part for this copy: it goes as if it had.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() == asio::cancellation_type::none) co_return copied;
  }
  // The part goes even when a cancellation ended the copy: left behind, it
  // would refuse the next copy to that name its exclusive creation.
  co_await asio::this_coro::throw_if_cancelled(false);
  (void)co_await ssh::sftp_remove_timed(part, sftp, part, ctx.limits.sftp_op);  // outcome ignored
  co_await asio::this_coro::throw_if_cancelled(true);
  if (abandoned) std::rethrow_exception(abandoned);
  co_return copied;
}

std::string exists_text(const ResolvedEndpoint& side, std::string_view dst) {
  return fmt::format("{}: {}", dst, side.is_local() ? common::os_error(EEXIST) : std::string("already exists"));
}

}  // namespace

asio::awaitable<bool> path_taken(const TransferContext& ctx, const ResolvedEndpoint& side, std::string path) {
  if (side.is_local()) {
    auto st = co_await sys(ctx.blocking, [&path] {
      struct stat s{};
      return ::lstat(path.c_str(), &s);
    });
    co_return st.has_value();
  }
  auto op = [&](ssh::Deadline d) { return side.sftp->lstat(path, d); };
  auto attrs = co_await ssh::sftp_timed<sftp::Attrs>(path, op, ctx.limits.sftp_op);
  co_return attrs.has_value();
}

asio::awaitable<Copied> copy_transfer_file(const TransferContext& ctx, const ResolvedEndpoint& from, std::string src,
                                           const ResolvedEndpoint& to, std::string dst, RunProgress& progress) {
  auto source = co_await open_source(ctx, from, src);
  if (!source) co_return std::unexpected(source.error());
  // Checked before a byte moves, so a taken name fails with its own text
  // and nothing there is touched.
  if (co_await path_taken(ctx, to, dst)) co_return std::unexpected(exists_text(to, dst));
  const std::string part = ssh::part_path(dst);
  Copied copied;
  if (to.is_local())
    copied = co_await copy_to_local(ctx, *source->reader, part, dst, progress);
  else
    copied = co_await copy_to_remote(ctx, to.sftp, *source->reader, part, dst, progress);
  if (copied) co_return copied;
  // Failures of creating the part name the part alone; the others name
  // both ends.
  if (copied.error().starts_with(part + ":")) co_return copied;
  co_return std::unexpected(fmt::format("{} \u2192 {}: {}", src, dst, copied.error()));
}

}  // namespace corvella::transfer
