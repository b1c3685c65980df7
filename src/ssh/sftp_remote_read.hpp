#pragma once
// Small remote reads for the features that look at agent files on a server.
// None of them reports an error: each answers what it could get, within
// the session's reply limit per request; callers bound the whole job.

#include "ssh/sftp_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::ssh {

// At most `max_bytes` from `file` (opened for reading), from its position
// on; shorter at the end of the file or when a read fails. Never asks the
// server for more than `max_bytes`.
boost::asio::awaitable<std::string> read_remote_file(SftpFile& file, std::uint64_t max_bytes, Deadline deadline = {});

// Opens `path`, starts at `offset`, reads at most `max_bytes` and closes
// the file; nothing when the file cannot be opened.
boost::asio::awaitable<std::optional<std::string>> read_remote_file_from(const SharedSftp& session, std::string path,
                                                                         std::uint64_t offset,
                                                                         std::uint64_t max_bytes,
                                                                         Deadline deadline = {});

struct RemoteWalkEntry {
  std::uint64_t size = 0;
  std::uint32_t mtime = 0;
  std::string path;
  // The listing's permission bits with the file type (absent when the
  // server sent none): a FIFO or device must never be opened, since the
  // server's open() would block on it.
  std::optional<std::uint32_t> permissions;
};

// Every ".jsonl" file in `root` and up to four folder levels below it,
// depth first (the last-listed subfolder first); appended to `out` as
// found, so an abandoned walk keeps what it found. Folders that cannot be
// listed are skipped. Every request carries `deadline`.
boost::asio::awaitable<void> sftp_walk_remote(const SharedSftp& session, std::string root,
                                              std::vector<RemoteWalkEntry>& out, Deadline deadline = {});

// `dir` and `name` joined by one "/" (none added when `dir` ends in one).
std::string join_remote(std::string_view dir, std::string_view name);

}  // namespace corvella::ssh
