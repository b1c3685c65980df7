#pragma once
// Our SFTP version 3 client on a session channel of an SSH connection. A
// pump on the connection owner's strand writes the queued requests and
// reads the replies, answering a table of outstanding requests by id; the
// callers run wherever they like, post their requests to the strand and
// wait for the answer within the reply limit and their own deadline.
// Dropping the session (from any thread) releases its channel on the
// strand; a request still waiting then fails.

#include "ssh/session_owner.hpp"
#include "ssh/sftp_wire.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ssh {

class SshConnection;

struct SftpSettings {
  std::chrono::milliseconds reply_limit{10000};  // per request: "Timeout"
  // A file's fsync answers only once its bytes are on the server's disk,
  // which for a large upload on a busy disk takes far longer than any
  // other reply; it is a completed upload, not a stall.
  std::chrono::milliseconds fsync_limit{300000};
  std::uint32_t packet_cap = 262144;
  unsigned write_depth = 8;  // writes of one file in flight
  // Reads of one file in flight while it is read forward, and the channel
  // window that lets them all be on the wire at once (libssh's own stops
  // at 1.28 MB, which leaves a download waiting on every turn-around).
  unsigned read_ahead = 12;
  std::uint32_t receive_window = 4 * 1024 * 1024;
};

// What the server reported through limits@openssh.com (0 counts as absent).
struct SftpLimits {
  std::optional<std::uint64_t> max_packet;
  std::optional<std::uint64_t> max_read;
  std::optional<std::uint64_t> max_write;
  std::optional<std::uint64_t> max_handles;
};

// A failed request: the client's text, or the caller's deadline passed.
struct SftpError {
  enum class Kind : std::uint8_t { failed, timed_out };
  Kind kind = Kind::failed;
  std::string text;
  // The server's status code when it refused the request (0 otherwise), so
  // that callers can tell a missing file from other refusals.
  std::uint32_t status = 0;
  bool timed_out() const { return kind == Kind::timed_out; }
};
template <typename T>
using SftpResult = std::expected<T, SftpError>;

namespace sftp_detail {
struct Core;
struct Pending;
}  // namespace sftp_detail

class SftpFile;

class SftpSession : public std::enable_shared_from_this<SftpSession> {
 public:
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // Opens a channel on the owner, starts the "sftp" subsystem and
  // initialises the client. Failures read "open channel failed: {}",
  // "request sftp failed: {}" or "sftp init failed: {}"; the deadline
  // passing first answers a timed-out error.
  static boost::asio::awaitable<SftpResult<std::shared_ptr<SftpSession>>> open(std::shared_ptr<SessionOwner> owner,
                                                                               SftpSettings settings,
                                                                               Deadline deadline);

  bool has_hardlink() const { return hardlink_; }
  bool has_fsync() const { return fsync_; }
  bool has_statvfs() const { return statvfs_; }
  bool has_posix_rename() const { return posix_rename_; }
  const SftpLimits& limits() const { return limits_; }
  std::uint32_t packet_cap() const { return packet_cap_; }
  // The most one read request asks for, and one write request carries.
  std::uint32_t read_size() const;
  std::uint32_t write_size(std::size_t handle_length) const;
  std::size_t open_handles() const { return handles_.load(); }
  // What this session asked and received, so that a job's transfer can be
  // checked: requests sent, files opened, file bytes read.
  std::uint64_t requests_sent() const { return requests_.load(); }
  std::uint64_t files_opened() const { return opened_.load(); }
  std::uint64_t bytes_read() const { return read_bytes_.load(); }
  const SftpSettings& settings() const { return settings_; }

  // Paths and attributes are taken by value: a request's body runs when it
  // is awaited, which may be after the caller's temporaries are gone.
  using Result = boost::asio::awaitable<SftpResult<void>>;
  boost::asio::awaitable<SftpResult<std::string>> realpath(std::string path, Deadline deadline = {});
  boost::asio::awaitable<SftpResult<sftp::Attrs>> stat(std::string path, Deadline deadline = {});
  boost::asio::awaitable<SftpResult<sftp::Attrs>> lstat(std::string path, Deadline deadline = {});
  // What the link at `path` points to, as the server stores it.
  boost::asio::awaitable<SftpResult<std::string>> readlink(std::string path, Deadline deadline = {});
  // Every entry, in the server's order (open, read to the end, close).
  boost::asio::awaitable<SftpResult<std::vector<sftp::NameEntry>>> read_dir(std::string path,
                                                                           Deadline deadline = {});
  // Several folders listed at once, each as read_dir would: their opens,
  // reads and closes are on the wire together, so a walk over hundreds of
  // small folders pays a few round trips per batch, not per folder. The
  // answers are in the order of `paths`; no more handles are opened than
  // the server's limit leaves room for.
  boost::asio::awaitable<std::vector<SftpResult<std::vector<sftp::NameEntry>>>> read_dirs(
      std::vector<std::string> paths, Deadline deadline = {});
  boost::asio::awaitable<SftpResult<std::unique_ptr<SftpFile>>> open_file(std::string path,
                                                                          std::uint32_t flags,
                                                                          sftp::Attrs attrs = {},
                                                                          Deadline deadline = {});
  Result remove(std::string path, Deadline deadline = {});
  Result mkdir(std::string path, Deadline deadline = {});
  // With the attributes the folder is made with (the mode, before umask).
  Result mkdir(std::string path, sftp::Attrs attrs, Deadline deadline);
  Result setstat(std::string path, sftp::Attrs attrs, Deadline deadline = {});
  Result rmdir(std::string path, Deadline deadline = {});
  // The plain version 3 rename (refuses an existing target on OpenSSH).
  Result rename(std::string from, std::string to, Deadline deadline = {});
  // posix-rename@openssh.com: replaces the target in one step.
  Result posix_rename(std::string from, std::string to, Deadline deadline = {});

 private:
  friend class SftpFile;
  friend struct sftp_detail::Core;
  explicit SftpSession(std::shared_ptr<sftp_detail::Core> core, SftpSettings settings);

  std::uint32_t next_id();
  sftp_detail::Pending send(std::string packet, std::uint32_t id);
  // `reply_limit` replaces the settings' for a request known to be slow.
  boost::asio::awaitable<SftpResult<sftp::Reply>> await_reply(sftp_detail::Pending& p, Deadline deadline,
                                                              std::optional<std::chrono::milliseconds> reply_limit = {});
  void withdraw(const sftp_detail::Pending& p);
  boost::asio::awaitable<bool> length_lied(std::chrono::milliseconds limit);
  boost::asio::awaitable<SftpResult<sftp::Reply>> call(std::string packet, std::uint32_t id, Deadline deadline,
                                                       std::optional<std::chrono::milliseconds> reply_limit = {});
  Result call_status(std::string packet, std::uint32_t id, Deadline deadline,
                     std::optional<std::chrono::milliseconds> reply_limit = {});
  boost::asio::awaitable<SftpResult<std::string>> open_handle(std::string packet, std::uint32_t id,
                                                             Deadline deadline);
  // A request on one path answered by one name (REALPATH, READLINK).
  boost::asio::awaitable<SftpResult<std::string>> one_name(sftp::Packet type, std::string path, Deadline deadline);
  void close_quietly(const std::string& handle);
  // A read reply's buffer, free again for the replies still to come.
  void recycle(std::string buffer);
  void read_version(const sftp::Reply& version);

  std::shared_ptr<sftp_detail::Core> core_;
  SftpSettings settings_;
  std::atomic<std::size_t> handles_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> opened_{0};
  std::atomic<std::uint64_t> read_bytes_{0};
  bool hardlink_ = false;
  bool fsync_ = false;
  bool statvfs_ = false;
  bool posix_rename_ = false;
  bool limits_offered_ = false;
  SftpLimits limits_;
  std::uint32_t packet_cap_ = 262144;
};

using SharedSftp = std::shared_ptr<SftpSession>;

namespace sftp_detail {
// One request on the wire and the slot its answer lands in.
struct Pending {
  std::uint32_t id = 0;
  std::shared_ptr<void> slot;  // the AnswerSlot, kept type-erased here
  Clock::time_point sent{};
};
}  // namespace sftp_detail

// An open remote file. Reads forward keep a few requests in flight and
// deliver in order; writes return once sent, up to the write depth in
// flight, a failure showing in a later write, flush or close. Dropping an
// open file closes it on the server without waiting.
class SftpFile {
 public:
  SftpFile(SharedSftp session, std::string handle);
  ~SftpFile();
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;

  const SharedSftp& session() const { return session_; }
  std::uint64_t position() const { return pos_; }
  // Moves the position (before reading or writing; drops read-ahead).
  void seek(std::uint64_t offset);
  // Reads never ask beyond this offset (the position plus a byte budget).
  void limit_reads_to(std::uint64_t end) { read_end_ = end; }
  // The file's size as last seen: reads ahead stop there, one read past it
  // finding the end (a small file costs one round trip, not a dozen reads
  // of the full size). A file that has grown since is still read whole.
  void expect_size(std::uint64_t size) { expected_end_ = size; }

  // At most buf.size() bytes; 0 at the end of the file.
  boost::asio::awaitable<SftpResult<std::size_t>> read(std::span<char> buf, Deadline deadline = {});
  // The same bytes left where the reply brought them instead of copied out:
  // at most `max`, valid until the next call on this file, empty at the end.
  boost::asio::awaitable<SftpResult<std::string_view>> read_view(std::size_t max, Deadline deadline = {});
  // Accepts at most the session's write size; the caller loops.
  boost::asio::awaitable<SftpResult<std::size_t>> write(std::span<const char> data, Deadline deadline = {});
  // Waits for every write, then syncs when the server offers fsync.
  boost::asio::awaitable<SftpResult<void>> flush(Deadline deadline = {});
  boost::asio::awaitable<SftpResult<void>> close(Deadline deadline = {});
  // What the open handle itself is, as the server's fstat says: the entry
  // opened, whatever now stands at its path.
  boost::asio::awaitable<SftpResult<sftp::Attrs>> attrs(Deadline deadline = {});

 private:
  struct InFlight {
    sftp_detail::Pending pending;
    std::uint64_t offset;
    std::uint32_t length;
  };
  void request_read(std::uint64_t offset, std::uint32_t length, bool front);
  // Hands out up to `max` of the held reply's bytes.
  std::string_view take_carried(std::size_t max);
  void drop_reads();
  boost::asio::awaitable<SftpResult<void>> drain_writes(Deadline deadline);

  SharedSftp session_;
  std::string handle_;
  bool open_ = true;
  std::uint64_t pos_ = 0;        // next byte handed to the caller / written
  std::uint64_t next_read_ = 0;  // next offset not yet requested
  std::optional<std::uint64_t> read_end_;
  std::optional<std::uint64_t> expected_end_;
  bool eof_ = false;
  std::deque<InFlight> reads_;
  // The last answered read's packet, its bytes from carry_at_ on not yet
  // handed out; given back for reuse once the caller has moved on.
  std::string carry_;
  std::size_t carry_at_ = 0;
  std::deque<InFlight> writes_;
  std::optional<SftpError> write_error_;
};

// The one way to start SFTP on a connection (no limit of its own; callers
// bound it). Errors as SftpSession::open.
boost::asio::awaitable<SftpResult<SharedSftp>> sftp_open_session(const SshConnection& connection,
                                                                 Deadline deadline = std::nullopt,
                                                                 SftpSettings settings = {});

}  // namespace corvella::ssh
