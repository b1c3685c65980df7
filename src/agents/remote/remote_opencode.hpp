#pragma once
// OpenCode conversations on a server: `opencode export` run there over an
// exec channel with its output sent to a private file, which is read back
// over SFTP and removed. Outcomes are cached while the server's OpenCode
// database keeps its size and time.

#include "agents/opencode_cache.hpp"
#include "ssh/server_sftp.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvella::agents::remote {

// The command line: a POSIX script that finds `opencode` (on PATH with the
// usual install folders, else through the login shell), sweeps old export
// files, and exports into `output`.
std::string remote_export_command(std::string_view home, std::string_view id, std::string_view output);

// opencode.db and opencode.db-wal of `data_dir` (sizes, times in seconds);
// none when opencode.db cannot be stat'ed.
boost::asio::awaitable<std::optional<DbStamp>> remote_opencode_db_stamp(const ssh::RemoteScan& scan,
                                                                        std::string data_dir);

// The export lines of conversation `id`, or a failure text. `scan` carries
// the connection the command runs on.
boost::asio::awaitable<OpencodeOutcome> remote_opencode_export(const ssh::RemoteScan& scan, std::string id);

}  // namespace corvella::agents::remote
