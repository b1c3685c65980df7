#pragma once
// How features read a saved server's files: an SFTP channel on the live
// connection of one of its panes when there is one, bounded by a limit,
// else (or when that fails) a connection of their own, closed at the end.
// Each job gets the session with its deadline, and the connection it rides
// on for the few jobs that also run a command there.

#include "ssh/exec.hpp"
#include "ssh/sftp_session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace corvella::ssh {

// One job's hold on the server. Every request carries the deadline, so a
// job past its limit ends at its next request instead of running on.
struct RemoteScan {
  SharedSftp sftp;
  Deadline deadline;
  SharedConnection connection;  // borrowed from a pane, or the call's own

  // The deadline has passed: the job stops asking.
  bool expired() const { return deadline && Clock::now() >= *deadline; }
};

struct ServerSftpLimits {
  // SFTP open, job and close on a pane's connection.
  std::chrono::milliseconds live{30000};
  // Past the live limit: true tries a new connection, false fails the call
  // with "timed out".
  bool retry_after_live_limit = true;
  // Dial, SFTP open and job on a new connection; none: only the dial's own.
  std::optional<std::chrono::milliseconds> fresh;
  // Only a pane's connection serves: without one the call answers "not
  // connected", and the live attempt's failure is the answer.
  bool live_only = false;
};

// A job's failure; a conclusive one (a refused argument) would only be
// repeated by a second login, so it is answered at once.
struct ServerSftpFailure {
  std::string text;
  bool conclusive = false;
};
using ServerSftpAnswer = std::expected<boost::json::value, ServerSftpFailure>;
using ServerSftpJob = std::function<boost::asio::awaitable<ServerSftpAnswer>(const RemoteScan&)>;

// The job's answer, or the failing step's text: the saved-server lookup's
// ("server not found"), the dial's, the SFTP opening's, the job's own,
// "timed out" or "not connected".
boost::asio::awaitable<std::expected<boost::json::value, std::string>> with_server_sftp(
    const ServerReach& reach, std::string server_id, ServerSftpJob job, ServerSftpLimits limits,
    SftpSettings settings = {});

// The session's start folder ("."), or "/" when it cannot be resolved,
// without trailing "/" (so "/" becomes "").
boost::asio::awaitable<std::string> resolve_remote_home(const RemoteScan& scan);

// Size and modification time of a file a job may open. A FIFO, socket or
// device is never opened (the server's open() would block on it and stall
// the session): an entry whose type bits say anything but a regular file
// is left out, and a symbolic link is followed with one STAT.
struct RemoteFileFacts {
  std::uint64_t size = 0;
  std::uint32_t mtime = 0;
};
boost::asio::awaitable<std::optional<RemoteFileFacts>> readable_remote_file(
    const RemoteScan& scan, std::string path, std::optional<std::uint32_t> permissions, std::uint64_t size,
    std::uint32_t mtime);

// Whether attributes from a STAT allow an open: no type bits, or a regular file.
bool opens_without_blocking(const sftp::Attrs& attrs);

}  // namespace corvella::ssh
