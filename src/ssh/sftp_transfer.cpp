#include "ssh/sftp_transfer.hpp"

#include "common/blocking.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "platform/unique_fd.hpp"
#include "ssh/sftp_local.hpp"
#include "ssh/sftp_timed.hpp"

#include <boost/json/object.hpp>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;
using Outcome = std::expected<void, std::string>;

namespace {

SftpError local_failure(int err) { return {SftpError::Kind::failed, common::os_error(err)}; }

// A local step's answer; the blocking pool failing to run it at all is
// "background task failed". A step that finished after its deadline counts
// as stalled.
SftpResult<std::size_t> local_step(const std::expected<std::pair<ssize_t, int>, std::string>& job,
                                   Deadline deadline) {
  if (!job) return std::unexpected(SftpError{SftpError::Kind::failed, "background task failed"});
  if (job->first < 0) return std::unexpected(local_failure(job->second));
  if (deadline && Clock::now() > *deadline) return std::unexpected(SftpError{SftpError::Kind::timed_out, {}});
  return static_cast<std::size_t>(job->first);
}

// One local read or write on the blocking pool.
template <typename Io>
asio::awaitable<SftpResult<std::size_t>> local_io(const asio::any_io_executor& ex, Io io, Deadline deadline) {
  auto job = co_await common::run_blocking(ex, [io] {
    const ssize_t n = io();
    return std::pair<ssize_t, int>(n, n < 0 ? errno : 0);
  });
  co_return local_step(job, deadline);
}

Deadline in(std::chrono::milliseconds limit) { return Clock::now() + limit; }

// How much a local write lets pile up in memory before the disk is asked
// to start on it.
constexpr std::size_t kWriteBehind = 8u << 20;

// A blocking local call answering 0 or -1 with errno; its error text.
template <typename F>
asio::awaitable<Outcome> local_call(const asio::any_io_executor& ex, F fn) {
  auto job = co_await common::run_blocking(ex, [fn]() mutable {
    const int rc = fn();
    return rc < 0 ? errno : 0;
  });
  if (!job) co_return std::unexpected(std::string("background task failed"));
  if (*job != 0) co_return std::unexpected(common::os_error(*job));
  co_return Outcome{};
}

// A name made of 64 random bits is taken only by someone who guessed it: a
// few tries at fresh names end the search for a free part name.
constexpr int kFreshTries = 8;

// A part name for `target` that is not its usual one, for when something
// holds that.
std::expected<std::string, std::string> fresh_part_path(const std::string& target) {
  std::array<unsigned char, 8> token{};
  if (auto filled = common::fill_random(token); !filled) return std::unexpected(filled.error());
  std::string hex;
  for (unsigned char b : token) hex += fmt::format("{:02x}", b);
  return part_path(fmt::format("{}.{}", target, hex));
}

// A new local part: never through a link, never an existing file. The
// usual name first; whatever holds it (the person's own file of that name,
// the part of a download that was killed, a planted link) stays as it is
// and a fresh name is taken instead, so a download removes nothing it did
// not make.
struct LocalPart {
  platform::UniqueFd fd;
  std::string path;  // in the folder the part was made in
};

asio::awaitable<std::expected<LocalPart, std::string>> open_local_part(const asio::any_io_executor& ex, int dir,
                                                                       const std::string& target) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  std::string path = part_path(target);
  for (int tries = 0;; ++tries) {
    auto job = co_await common::run_blocking(ex, [dir, &path] {
      const int fd = ::openat(dir, path.c_str(), kFlags, 0666);
      return std::pair<int, int>(fd, fd < 0 ? errno : 0);
    });
    if (!job) co_return std::unexpected(std::string("background task failed"));
    if (job->first >= 0) co_return LocalPart{platform::UniqueFd(job->first), std::move(path)};
    if (job->second != EEXIST || tries == kFreshTries) co_return std::unexpected(common::os_error(job->second));
    auto fresh = fresh_part_path(target);
    if (!fresh) co_return std::unexpected(fresh.error());
    path = std::move(*fresh);
  }
}

// Gives the part on `fd` the permission bits of the regular file `name` of
// the folder `dir`, when there is one.
int keep_mode(int fd, int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  return ::fchmod(fd, st.st_mode & 07777);
}

std::string join_local(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string prefixed(std::string_view prefix, const SftpError& e) {
  return std::string(prefix) + (e.timed_out() ? std::string("timed out") : e.text);
}

// A new part on the server, made exclusively, the same way as a local one:
// whatever holds the usual name (the person's own file, the part of an
// upload that was killed, another account's file in a shared folder) stays
// as it is and a fresh name is taken, so an upload removes nothing it did
// not make. Servers answer a taken name with a plain failure: a refused
// creation looks again at the name before it counts as an error.
struct RemotePart {
  std::unique_ptr<SftpFile> file;
  std::string path;
};

asio::awaitable<std::expected<RemotePart, std::string>> open_remote_part(const TransferEnv& env,
                                                                         const SharedSftp& sftp,
                                                                         const std::string& target,
                                                                         const sftp::Attrs& attrs) {
  std::string path = part_path(target);
  auto taken = [&]() -> asio::awaitable<bool> {
    co_return (co_await sftp->lstat(path, in(env.limits.op))).has_value();
  };
  for (int tries = 0;; ++tries) {
    std::string failure = path + ": taken";
    if (!co_await taken()) {
      auto create = [&](Deadline d) {
        return sftp->open_file(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive, attrs, d);
      };
      auto file = co_await sftp_timed<std::unique_ptr<SftpFile>>("create remote", create, env.limits.op);
      if (file) co_return RemotePart{std::move(*file), std::move(path)};
      if (!co_await taken()) co_return std::unexpected(file.error());
      failure = file.error();
    }
    if (tries == kFreshTries) co_return std::unexpected(failure);
    auto fresh = fresh_part_path(target);
    if (!fresh) co_return std::unexpected(fresh.error());
    path = std::move(*fresh);
  }
}

// Copies `local` into a new part beside `remote`; `part` names the part once
// it is made (and stays empty when none was), for the caller to finish or
// remove.
asio::awaitable<CopyOutcome> upload_steps(const TransferEnv& env, const SharedSftp& sftp,
                                          const std::atomic<bool>& cancel, const TransferProgress& progress,
                                          const std::string& local, const std::string& remote, std::string& part,
                                          std::uint64_t size) {
  part.clear();
  auto fd = co_await open_local_source(env.blocking, local);
  // A file turned into a FIFO or a device since the listing is passed over, as the listing would have.
  if (!fd && fd.error() == common::os_error(common::kNotRegularFile))
    co_return std::unexpected(CopyMiss{local + ": not a regular file \u2014 skipped", true});
  if (!fd) co_return std::unexpected("read local failed: " + fd.error());

  // A target that exists lends its permission bits to the new file, so that
  // replacing a private file never leaves a readable copy behind.
  sftp::Attrs attrs;
  if (auto old = co_await sftp->stat(remote, in(env.limits.op)); old && old->permissions && !old->is_dir())
    attrs.permissions = *old->permissions & 07777;
  auto made = co_await open_remote_part(env, sftp, remote, attrs);
  if (!made) co_return std::unexpected(made.error());
  part = made->path;
  auto& file = made->file;

  LocalBlocks reader(env.blocking, fd->get());
  RemoteWriter writer(*file);
  auto copied = co_await copy_with_progress(reader, writer, progress, cancel, size, env.limits);
  if (!copied) co_return std::unexpected(copied.error());
  fd->reset();
  // The server's disk may take long to take a large file; its own limit.
  if (auto flushed = co_await file->flush(in(sftp->settings().fsync_limit)); !flushed)
    co_return std::unexpected(prefixed("flush failed: ", flushed.error()));
  if (auto closed = co_await file->close(in(env.limits.stall)); !closed)
    co_return std::unexpected(prefixed("close remote failed: ", closed.error()));
  co_return CopyOutcome{};
}

// Moves the complete part onto the target. With posix-rename the target
// is replaced in one step, so a failed finish never loses the old file.
asio::awaitable<Outcome> finalize_upload(const TransferEnv& env, const SharedSftp& sftp, const std::string& part,
                                         const std::string& remote) {
  if (sftp->has_posix_rename()) {
    auto op = [&](Deadline d) { return sftp->posix_rename(part, remote, d); };
    co_return co_await sftp_timed<void>("finalize (rename)", op, env.limits.op);
  }
  (void)co_await sftp->remove(remote, in(env.limits.op));  // its outcome makes no difference
  auto op = [&](Deadline d) { return sftp->rename(part, remote, d); };
  co_return co_await sftp_timed<void>("finalize (rename)", op, env.limits.op);
}

// Fills the part on `fd` from `file` and moves it onto `name` in the folder `dir`.
asio::awaitable<Outcome> fill_local_part(const TransferEnv& env, SftpFile& file, const std::atomic<bool>& cancel,
                                         const TransferProgress& progress, platform::UniqueFd fd, int dir,
                                         const std::string& part, const std::string& name, std::uint64_t size) {
  // Where the size is not known (0), the first read finds it out.
  file.expect_size(size);
  RemoteReader reader(file);
  LocalBlocks writer(env.blocking, fd.get());
  auto copied = co_await copy_with_progress(reader, writer, progress, cancel, size, env.limits);
  if (!copied) co_return std::unexpected(copied.error());
  // A file replaced keeps its permission bits, and the data is on disk
  // before the rename makes it the file.
  const int raw = fd.get();
  if (auto kept = co_await local_call(env.blocking, [raw, dir, &name] { return keep_mode(raw, dir, name); }); !kept)
    co_return std::unexpected("keep mode failed: " + kept.error());
  if (auto synced = co_await local_call(env.blocking, [raw] { return ::fsync(raw); }); !synced)
    co_return std::unexpected("flush local failed: " + synced.error());
  fd.release();
  if (auto closed = co_await local_call(env.blocking, [raw] { return ::close(raw); }); !closed)
    co_return std::unexpected("flush local failed: " + closed.error());
  // Within the folder held: a link at the name is replaced, never written through.
  auto moved = co_await local_call(env.blocking,
                                   [dir, &part, &name] { return ::renameat(dir, part.c_str(), dir, name.c_str()); });
  if (!moved) co_return std::unexpected("finalize failed: " + moved.error());
  co_return Outcome{};
}

// Opens `remote` for reading only when it is a regular file, checked twice:
// by stat just before the open (a FIFO put there since the listing would
// hold the server's session in the open) and by the handle's own
// attributes after it (what was opened, whatever stands at the path now).
// A server that does not answer the handle's attributes leaves the stat's word.
asio::awaitable<std::expected<std::unique_ptr<SftpFile>, CopyMiss>> open_remote_regular(const TransferEnv& env,
                                                                                         const SharedSftp& sftp,
                                                                                         const std::string& remote) {
  const auto odd = [&](const sftp::Attrs& attrs) -> std::optional<std::string> {
    if (auto text = not_fetched_text(remote, attrs)) return text;
    if (attrs.is_dir()) return remote + ": a folder, not a regular file \u2014 skipped";
    return std::nullopt;
  };
  // What cannot be stat-ed is left to the open to report.
  if (auto before = co_await sftp->stat(remote, in(env.limits.op))) {
    if (auto text = odd(*before)) co_return std::unexpected(CopyMiss{*text, true});
  } else if (before.error().timed_out()) {
    co_return std::unexpected(sftp_error_text("stat remote", before.error()));
  }
  auto file = co_await sftp_open_timed("open remote", sftp, remote, env.limits.op);
  if (!file) co_return std::unexpected(file.error());
  auto held = co_await (*file)->attrs(in(env.limits.op));
  if (!held && held.error().timed_out()) co_return std::unexpected(sftp_error_text("open remote", held.error()));
  if (held)
    if (auto text = odd(*held)) {
      (void)co_await (*file)->close(in(env.limits.op));
      co_return std::unexpected(CopyMiss{*text, true});
    }
  co_return std::move(*file);
}

// A download through a part of its own; a failure removes that part and
// nothing else.
asio::awaitable<CopyOutcome> download_steps(const TransferEnv& env, const SharedSftp& sftp,
                                            const std::atomic<bool>& cancel, const TransferProgress& progress,
                                            const std::string& remote, const LocalTarget& local, std::uint64_t size) {
  auto file = co_await open_remote_regular(env, sftp, remote);
  if (!file) co_return std::unexpected(file.error());
  auto folder = co_await open_target_folder(env.blocking, local);
  if (!folder) co_return std::unexpected(CopyMiss{"create local failed: " + folder.error().text, folder.error().skipped});
  const platform::UniqueFd dir = std::move(*folder);
  const int raw = dir.get();
  auto part = co_await open_local_part(env.blocking, raw, local.name);
  if (!part) co_return std::unexpected("create local failed: " + part.error());
  auto result =
      co_await fill_local_part(env, **file, cancel, progress, std::move(part->fd), raw, part->path, local.name, size);
  // A part that could not be removed is only clutter; the copy's own error says what went wrong.
  if (!result) {
    (void)co_await local_call(env.blocking, [raw, &part] { return ::unlinkat(raw, part->path.c_str(), 0); });
    co_return std::unexpected(result.error());
  }
  co_return CopyOutcome{};
}

}  // namespace

asio::awaitable<std::expected<platform::UniqueFd, std::string>> open_local_source(const asio::any_io_executor& ex,
                                                                                  std::string path) {
  // The descriptor crosses from the pool as a number: the pool's answer is made before it is filled.
  auto job = co_await common::run_blocking(ex, [&path]() -> std::expected<int, int> {
    auto file = common::RegularFile::open(path);
    if (!file) return std::unexpected(file.error());
    return file->release();
  });
  if (!job) co_return std::unexpected(std::string("background task failed"));
  if (!*job) co_return std::unexpected(common::os_error(job->error()));
  co_return platform::UniqueFd(**job);
}

std::optional<std::string> not_fetched_text(std::string_view path, const sftp::Attrs& attrs) {
  if (!attrs.permissions || attrs.is_link()) return std::nullopt;
  return not_uploaded_text(path, *attrs.permissions & sftp::kTypeMask);
}

LocalTarget local_target(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", {}, std::string(path)};
  return {std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash)), {}, std::string(path.substr(slash + 1))};
}

namespace {

std::expected<platform::UniqueFd, CopyMiss> open_folder_chain(const LocalTarget& target) {
  constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  std::string shown = target.folder;
  // The chosen folder is the person's own path, links and all, opened once
  // for a run when it holds it.
  platform::UniqueFd dir(target.held ? ::fcntl(target.held->get(), F_DUPFD_CLOEXEC, 0) : ::open(shown.c_str(), kFolder));
  if (!dir) return std::unexpected(CopyMiss{common::os_error(errno)});
  for (const auto& piece : target.below) {
    shown = join_local(shown, piece);
    if (::mkdirat(dir.get(), piece.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(CopyMiss{fmt::format("mkdir {}: {}", shown, common::os_error(errno))});
    platform::UniqueFd next(::openat(dir.get(), piece.c_str(), kFolder | O_NOFOLLOW));
    if (!next) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(dir.get(), piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return std::unexpected(CopyMiss{shown + ": a link, not followed", true});
        if (!S_ISDIR(st.st_mode)) return std::unexpected(CopyMiss{shown + ": not a folder"});
      }
      return std::unexpected(fmt::format("open {}: {}", shown, common::os_error(err)));
    }
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> hold_folder(const asio::any_io_executor& ex, LocalTarget& target) {
  auto job = co_await common::run_blocking(ex, [&target]() -> std::expected<int, int> {
    const int fd = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return fd;
  });
  if (!job) co_return std::unexpected(std::string("background task failed"));
  if (!*job) co_return std::unexpected(common::os_error(job->error()));
  target.held = std::make_shared<const platform::UniqueFd>(**job);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<CopyOutcome> enter_remote_folder(const TransferEnv& env, const SharedSftp& sftp,
                                                 const std::string& path) {
  (void)co_await sftp->mkdir(path, in(env.limits.op));  // it may be there already: what it is tells
  auto attrs = co_await sftp_lstat_timed("stat", sftp, path, env.limits.op);
  if (!attrs) co_return std::unexpected(attrs.error());
  if (attrs->is_link()) co_return std::unexpected(CopyMiss{path + ": a link on the server, not followed", true});
  if (!attrs->is_dir()) co_return std::unexpected(path + ": not a folder");
  co_return CopyOutcome{};
}

asio::awaitable<std::expected<platform::UniqueFd, CopyMiss>> open_target_folder(const asio::any_io_executor& ex,
                                                                                const LocalTarget& target) {
  // The descriptor crosses from the pool as a number: the pool's answer is made before it is filled.
  auto job = co_await common::run_blocking(ex, [&target]() -> std::expected<int, CopyMiss> {
    auto dir = open_folder_chain(target);
    if (!dir) return std::unexpected(dir.error());
    return dir->release();
  });
  if (!job) co_return std::unexpected(CopyMiss{"background task failed"});
  if (!*job) co_return std::unexpected(job->error());
  co_return platform::UniqueFd(**job);
}

asio::awaitable<SftpResult<std::string_view>> BlockReader::next_block(std::size_t max, Deadline deadline) {
  if (block_size_ < max) {
    // Every byte is written by a read before it is handed out: no need to clear it.
    block_ = std::make_unique_for_overwrite<char[]>(max);
    block_size_ = max;
  }
  auto n = co_await read(std::span<char>(block_.get(), max), deadline);
  if (!n) co_return std::unexpected(n.error());
  co_return std::string_view(block_.get(), *n);
}

asio::awaitable<SftpResult<std::size_t>> LocalBlocks::read(std::span<char> buf, Deadline deadline) {
  const int fd = fd_;
  co_return co_await local_io(ex_, [fd, buf] { return ::read(fd, buf.data(), buf.size()); }, deadline);
}

asio::awaitable<SftpResult<std::size_t>> LocalBlocks::write(std::span<const char> data, Deadline deadline) {
  const int fd = fd_;
  // A copy ends in a sync that would otherwise wait for all its bytes to
  // reach the disk at once: the disk starts taking them while more arrive.
  // Only a hint, so its failure (a pipe, say) changes nothing.
  const bool write_behind = unflushed_ + data.size() >= kWriteBehind;
  unflushed_ = write_behind ? 0 : unflushed_ + data.size();
  co_return co_await local_io(
      ex_,
      [fd, data, write_behind] {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0 && write_behind) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        return n;
      },
      deadline);
}

common::InFlightLimits within_handle_limit(common::InFlightLimits limits, const SftpSession& sftp,
                                           std::uint64_t handles) {
  const auto& max = sftp.limits().max_handles;
  if (!max || handles == 0) return limits;
  const std::uint64_t room = std::max<std::uint64_t>(*max / handles, 1);
  limits.jobs = static_cast<std::size_t>(std::min<std::uint64_t>(limits.jobs, room));
  return limits;
}

std::string display_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string part_path(std::string_view target) {
  const std::string name = display_name(target);
  if (name.size() + kPartSuffix.size() <= kNameMax) return std::string(target) + std::string(kPartSuffix);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  std::string out(target.substr(0, target.size() - name.size()));
  out += '.';
  for (int i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  out += kPartSuffix;
  return out;
}

void emit_sftp_progress(const TransferProgress& p, std::uint64_t done, std::uint64_t total) {
  if (!p.events) return;
  json::object o;
  o["id"] = p.id;
  corvella::json::put_text(o, "name", p.name);
  o["dir"] = p.dir;
  o["done"] = done;
  o["total"] = total;
  o["index"] = p.index;
  o["count"] = p.count;
  p.events->emit("sftp-progress", json::value(std::move(o)));
}

void emit_sftp_file_done(commands::EventSink& events, std::string_view id, std::string_view name, std::string_view dir,
                         std::uint64_t size, const Outcome& result) {
  json::object o;
  o["id"] = id;
  corvella::json::put_text(o, "name", name);
  o["dir"] = dir;
  o["size"] = size;
  o["ok"] = result.has_value();
  o["error"] = result ? std::string() : result.error();
  events.emit("sftp-file-done", json::value(std::move(o)));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> copy_blocks(
    BlockReader& reader, BlockWriter& writer, const std::atomic<bool>* cancel, std::chrono::milliseconds stall,
    const std::function<void(std::uint64_t)>& on_block) {
  std::uint64_t done = 0;
  for (;;) {
    if (cancel && cancel->load()) co_return std::unexpected(std::string("cancelled"));
    // A download's bytes go to the writer straight from the reply they came in.
    auto block = co_await reader.next_block(kTransferBlockSize, in(stall));
    if (!block) {
      if (block.error().timed_out()) co_return std::unexpected(std::string(kReadStalled));
      co_return std::unexpected("read failed: " + block.error().text);
    }
    const std::size_t n = block->size();
    if (n == 0) break;
    const Deadline block_deadline = in(stall);
    for (std::size_t off = 0; off < n;) {
      auto w = co_await writer.write(std::span<const char>(block->data() + off, n - off), block_deadline);
      if (!w) {
        if (w.error().timed_out()) co_return std::unexpected(std::string(kWriteStalled));
        co_return std::unexpected("write failed: " + w.error().text);
      }
      if (*w == 0) co_return std::unexpected(std::string("write failed: nothing was written"));
      off += *w;
    }
    done += n;
    if (on_block) on_block(n);
  }
  co_return done;
}

asio::awaitable<std::expected<std::uint64_t, std::string>> copy_with_progress(
    BlockReader& reader, BlockWriter& writer, const TransferProgress& progress, const std::atomic<bool>& cancel,
    std::uint64_t total, const TransferLimits& limits) {
  std::uint64_t done = 0;
  auto last_event = Clock::now();
  emit_sftp_progress(progress, 0, total);
  const std::function<void(std::uint64_t)> on_block = [&](std::uint64_t n) {
    done += n;
    const auto now = Clock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event) >= limits.progress_interval) {
      last_event = now;
      emit_sftp_progress(progress, done, total);
    }
  };
  auto copied = co_await copy_blocks(reader, writer, &cancel, limits.stall, on_block);
  if (!copied) co_return copied;
  emit_sftp_progress(progress, done, std::max(total, done));
  co_return done;
}

namespace {
Outcome as_outcome(const CopyOutcome& r) {
  if (r) return {};
  return std::unexpected(r.error().text);
}
}  // namespace

asio::awaitable<CopyOutcome> sftp_upload_transfer(const TransferEnv& env, const SftpBrowserSession& session,
                                                  std::string id, std::string local, std::string remote,
                                                  std::uint64_t size, std::uint64_t index, std::uint64_t count) {
  const TransferProgress progress{env.events, id, display_name(remote), "up", index, count};
  std::string part;
  auto result = co_await upload_steps(env, session.sftp, session.cancel, progress, local, remote, part, size);
  if (result) {
    if (auto done = co_await finalize_upload(env, session.sftp, part, remote); !done) result = std::unexpected(done.error());
  } else if (!part.empty()) {
    (void)co_await session.sftp->remove(part, in(env.limits.op));  // a failed removal leaves the part; no error of its own
  }
  if (env.events) emit_sftp_file_done(*env.events, id, progress.name, "up", size, as_outcome(result));
  co_return result;
}

asio::awaitable<CopyOutcome> sftp_download_transfer(const TransferEnv& env, const SftpBrowserSession& session,
                                                    std::string id, std::string remote, LocalTarget local,
                                                    std::uint64_t size, std::uint64_t index, std::uint64_t count) {
  const TransferProgress progress{env.events, id, display_name(remote), "down", index, count};
  auto result = co_await download_steps(env, session.sftp, session.cancel, progress, remote, local, size);
  if (env.events) emit_sftp_file_done(*env.events, id, progress.name, "down", size, as_outcome(result));
  co_return result;
}

// Copies that belong to no batch of the window: no progress events, and
// the window's Cancel does not reach them.
const std::atomic<bool> kNeverCancelled{false};

asio::awaitable<Outcome> replace_remote_file(const TransferEnv& env, const SharedSftp& sftp,
                                             std::string local, std::string remote) {
  const TransferEnv quiet{nullptr, env.blocking, env.limits};
  const TransferProgress progress{nullptr, "", display_name(remote), "up", 1, 1};
  std::string part;
  auto result = as_outcome(co_await upload_steps(quiet, sftp, kNeverCancelled, progress, local, remote, part, 0));
  if (result)
    result = co_await finalize_upload(quiet, sftp, part, remote);
  else if (!part.empty())
    (void)co_await sftp->remove(part, in(env.limits.op));  // a failed removal leaves the part; no error of its own
  co_return result;
}

asio::awaitable<Outcome> fetch_remote_file(const TransferEnv& env, const SharedSftp& sftp, std::string remote,
                                           std::string local) {
  const TransferEnv quiet{nullptr, env.blocking, env.limits};
  const TransferProgress progress{nullptr, "", display_name(remote), "down", 1, 1};
  co_return as_outcome(co_await download_steps(quiet, sftp, kNeverCancelled, progress, remote, local_target(local), 0));
}

}  // namespace corvella::ssh
