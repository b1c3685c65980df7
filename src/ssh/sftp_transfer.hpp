#pragma once
// Single-file uploads and downloads of the SFTP browser: the data goes to
// a part beside the target (part_path), created afresh, and is moved onto
// the target only when complete, a download's within the folder it holds; blocks of 256 KiB, each read and each block write
// under a stall limit, the session's cancel flag read before every block,
// progress at most every 100 ms plus a first and a last event, and exactly
// one "sftp-file-done" per call.

#include "commands/events.hpp"
#include "common/in_flight.hpp"
#include "platform/unique_fd.hpp"
#include "ssh/sftp_manager.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace corvella::ssh {

inline constexpr std::string_view kPartSuffix = ".kxpart";
// The longest name a folder entry may have on the systems served.
inline constexpr std::size_t kNameMax = 255;
inline constexpr std::size_t kTransferBlockSize = 262144;
inline constexpr std::string_view kReadStalled = "read stalled \u2014 connection lost?";
inline constexpr std::string_view kWriteStalled = "write stalled \u2014 connection lost?";

struct TransferLimits {
  std::chrono::milliseconds stall{45000};
  std::chrono::milliseconds op{20000};  // create, remove, rename, open
  std::chrono::milliseconds progress_interval{100};
  // Files of one batch sent side by side, and their bytes together.
  common::InFlightLimits in_flight;
};

// What a transfer needs beside its session.
struct TransferEnv {
  commands::EventSink* events = nullptr;
  boost::asio::any_io_executor blocking;  // local file work
  TransferLimits limits;
};

struct TransferProgress {
  commands::EventSink* events = nullptr;
  std::string id;
  std::string name;
  std::string dir;  // "up" or "down"
  std::uint64_t index = 1;
  std::uint64_t count = 1;
};

void emit_sftp_progress(const TransferProgress& p, std::uint64_t done, std::uint64_t total);
void emit_sftp_file_done(commands::EventSink& events, std::string_view id, std::string_view name, std::string_view dir,
                         std::uint64_t size, const std::expected<void, std::string>& result);

// `limits` with no more jobs than the server's handle limit leaves room
// for, each job holding `handles` handles of `sftp` while it runs.
common::InFlightLimits within_handle_limit(common::InFlightLimits limits, const SftpSession& sftp,
                                           std::uint64_t handles);

// The part of `path` after its last "/" (all of it when there is none).
std::string display_name(std::string_view path);

// Where a copy to `target` gathers its data until complete, in the same
// folder: "<target>.kxpart", or, when that name would be too long for a
// folder entry, "." and 16 hex digits of the name's SHA-256 and ".kxpart",
// so that a name that fits also fits with its part.
std::string part_path(std::string_view target);

// Why one file of a copy did not arrive: passed over and named (an entry
// that is not a regular file, a link not followed) or failed.
struct CopyMiss {
  CopyMiss(std::string t, bool s = false) : text(std::move(t)), skipped(s) {}  // NOLINT: a failure's text
  std::string text;
  bool skipped = false;
};
using CopyOutcome = std::expected<void, CopyMiss>;

// Where a download writes. `folder` is the one the person chose, opened as
// they named it; each of `below` is then opened in the one before it
// without following a link (made when missing), and `name` is the entry
// written in the last. A download never writes through a link: a link in
// the way, or a folder swapped for one while a run goes on, is met where it
// stands and named, and nothing lands outside.
struct LocalTarget {
  std::string folder;
  std::vector<std::string> below;
  std::string name;
  // The chosen folder as a run opened it once (hold_folder): every step
  // then starts from this descriptor, never from `folder`'s path again, so
  // the chosen folder swapped for a link mid-run changes nothing.
  std::shared_ptr<const platform::UniqueFd> held;
};

// `path` as a target whose folder is the part before its last "/".
LocalTarget local_target(std::string_view path);

// Opens `target.folder` (the person's own path, links and all) once for a
// run and keeps it in `target.held`; the system's text when it cannot be.
boost::asio::awaitable<std::expected<void, std::string>> hold_folder(const boost::asio::any_io_executor& ex,
                                                                     LocalTarget& target);


// The one way a copy enters a folder on the server that it writes into:
// asked for (made when missing), then looked at without following a link.
// A link there is passed over, since writing through it would land
// wherever it points: "{path}: a link on the server, not followed" (a skip),
// "{path}: not a folder", "stat {path}: {text}" (failures).
boost::asio::awaitable<CopyOutcome> enter_remote_folder(const TransferEnv& env, const SharedSftp& sftp,
                                                        const std::string& path);

// The last folder of `target`, opened as above on the blocking pool.
// Misses: "{path}: a link, not followed" (a skip); the system's text for
// the chosen folder, "{path}: not a folder", "mkdir {path}: {text}",
// "open {path}: {text}" (failures).
boost::asio::awaitable<std::expected<platform::UniqueFd, CopyMiss>> open_target_folder(
    const boost::asio::any_io_executor& ex, const LocalTarget& target);

// Opens a local regular file for reading on the blocking pool. The open
// never waits and anything else (a FIFO put in a file's place, a device) is
// refused before a byte is read, so no upload hangs on it. Error: the
// system's text, or "not a regular file".
boost::asio::awaitable<std::expected<platform::UniqueFd, std::string>> open_local_source(
    const boost::asio::any_io_executor& ex, std::string path);

// Why a copy from the server passes over the entry at `path`, by the type
// its listing or stat gives: only a regular file is ever opened, since a
// FIFO's open blocks the server's whole session and a device may never end.
// The upload side's text (not_uploaded_text); nothing for a regular file, a
// folder, or an entry whose type the server does not say.
std::optional<std::string> not_fetched_text(std::string_view path, const sftp::Attrs& attrs);

// The two ends of one block copy. A step answers its byte count or an
// SftpError; a timed-out error is a stall.
class BlockReader {
 public:
  virtual ~BlockReader() = default;
  virtual boost::asio::awaitable<SftpResult<std::size_t>> read(std::span<char> buf, Deadline deadline) = 0;
  // The next bytes, at most `max`, valid until the next call; empty at the
  // end. Read into a block of the reader's own unless the reader holds its
  // bytes already and hands them over as they are.
  virtual boost::asio::awaitable<SftpResult<std::string_view>> next_block(std::size_t max, Deadline deadline);

 private:
  std::unique_ptr<char[]> block_;
  std::size_t block_size_ = 0;
};
class BlockWriter {
 public:
  virtual ~BlockWriter() = default;
  virtual boost::asio::awaitable<SftpResult<std::size_t>> write(std::span<const char> data, Deadline deadline) = 0;
};

// A local file read or written a block at a time on the blocking pool
// (the descriptor stays the caller's).
class LocalBlocks final : public BlockReader, public BlockWriter {
 public:
  LocalBlocks(boost::asio::any_io_executor ex, int fd) : ex_(std::move(ex)), fd_(fd) {}
  boost::asio::awaitable<SftpResult<std::size_t>> read(std::span<char> buf, Deadline deadline) override;
  boost::asio::awaitable<SftpResult<std::size_t>> write(std::span<const char> data, Deadline deadline) override;

 private:
  boost::asio::any_io_executor ex_;
  int fd_;
  std::size_t unflushed_ = 0;  // bytes written since the disk was last asked to take them
};

class RemoteReader final : public BlockReader {
 public:
  explicit RemoteReader(SftpFile& file) : file_(file) {}
  boost::asio::awaitable<SftpResult<std::size_t>> read(std::span<char> buf, Deadline deadline) override {
    co_return co_await file_.read(buf, deadline);
  }
  boost::asio::awaitable<SftpResult<std::string_view>> next_block(std::size_t max, Deadline deadline) override {
    co_return co_await file_.read_view(max, deadline);
  }

 private:
  SftpFile& file_;
};

class RemoteWriter final : public BlockWriter {
 public:
  explicit RemoteWriter(SftpFile& file) : file_(file) {}
  boost::asio::awaitable<SftpResult<std::size_t>> write(std::span<const char> data, Deadline deadline) override {
    co_return co_await file_.write(data, deadline);
  }

 private:
  SftpFile& file_;
};

// The block loop: one buffer of kTransferBlockSize, each read under the
// stall limit, each block written whole under one more, `on_block` told
// the size of every block written. With `cancel`, the flag is read before
// every block. Errors: "cancelled", the stall texts, "read failed: {}",
// "write failed: {}".
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> copy_blocks(
    BlockReader& reader, BlockWriter& writer, const std::atomic<bool>* cancel, std::chrono::milliseconds stall,
    const std::function<void(std::uint64_t)>& on_block);

// Copies everything from `reader` to `writer` with the browser's progress
// events. Errors: those of copy_blocks.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> copy_with_progress(
    BlockReader& reader, BlockWriter& writer, const TransferProgress& progress, const std::atomic<bool>& cancel,
    std::uint64_t total, const TransferLimits& limits);

boost::asio::awaitable<CopyOutcome> sftp_upload_transfer(
    const TransferEnv& env, const SftpBrowserSession& session, std::string id, std::string local, std::string remote,
    std::uint64_t size, std::uint64_t index, std::uint64_t count);

// Checks the entry again where it is opened: its type before the open (a
// FIFO's open would hold the server's session) and the open handle's own
// type after it; anything but a regular file is skipped and named.
boost::asio::awaitable<CopyOutcome> sftp_download_transfer(
    const TransferEnv& env, const SftpBrowserSession& session, std::string id, std::string remote, LocalTarget local,
    std::uint64_t size, std::uint64_t index, std::uint64_t count);

// One file each way outside the window's batches: no progress events and
// no cancel flag; the upload keeps the old file's permission bits and
// replaces it only when complete, the download arrives under its final
// name only when complete.
boost::asio::awaitable<std::expected<void, std::string>> replace_remote_file(const TransferEnv& env,
                                                                             const SharedSftp& sftp,
                                                                             std::string local,
                                                                             std::string remote);
boost::asio::awaitable<std::expected<void, std::string>> fetch_remote_file(const TransferEnv& env,
                                                                           const SharedSftp& sftp,
                                                                           std::string remote,
                                                                           std::string local);

}  // namespace corvella::ssh
