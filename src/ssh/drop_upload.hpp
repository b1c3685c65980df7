#pragma once
// Files and folders dropped on a server's pane: copied into the server's
// paste folder under new top names over a connection of their own, several
// files in flight at once, each in blocks, with "drop-progress" events;
// both limits are checked on the local listing before anything is dialled.

#include "ssh/sftp_commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvella::ssh {

inline constexpr std::size_t kDropMaxFiles = 5000;
inline constexpr std::string_view kPasteFolder = ".corvella/pastes";

struct DropRequest {
  std::string server_id;
  std::vector<std::string> paths;
  std::uint64_t max_mb = 100;  // the size limit in MiB
  std::string stamp;           // the drop's paste stamp, which starts every top name
  std::chrono::milliseconds progress_interval{150};
};

// The reply {paths, uploaded, failed, skipped, lastErr}, or the command's
// error: the listing's text, "too_many:{n}:{max}", "too_large:{mb}:{max}",
// or the connection's.
boost::asio::awaitable<Answer> upload_dropped(const SftpDeps& deps, DropRequest request);

// The local time now as a paste stamp, "%Y%m%d-%H%M%S" and milliseconds.
std::string paste_stamp();

// The drop size limit of the stored settings: 100 when they cannot be read,
// and at least 1.
std::uint64_t stored_drop_limit_mb();

}  // namespace corvella::ssh
