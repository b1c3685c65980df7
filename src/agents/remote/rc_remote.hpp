#pragma once
// Claude Code's `remoteControlAtStartup` in ~/.claude/settings.json on a
// server: read over SFTP on a connection of the call's own, edited like the
// local file, and put back through a temporary file and a rename.

#include "ssh/exec.hpp"
#include "ssh/sftp_session.hpp"
#include "ssh/sftp_timed.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace corvella::agents::remote {

inline constexpr std::uint64_t kSettingsMaxBytes = 4'194'304;

struct RcRemoteLimits {
  std::chrono::milliseconds sftp_setup = ssh::kSftpOpTimeout;
  ssh::SftpSettings sftp;  // each request's own limit
};

// "changed" or "unchanged", or an error text; the server's file is either
// replaced whole or left as it was.
boost::asio::awaitable<std::expected<std::string, std::string>> set_claude_rc_remote(const ssh::ServerReach& reach,
                                                                                     std::string server_id, bool on,
                                                                                     RcRemoteLimits limits = {});

// The edit on an open session (the steps after the connection).
boost::asio::awaitable<std::expected<std::string, std::string>> edit_remote_settings(const ssh::SharedSftp& sftp,
                                                                                     bool on);

}  // namespace corvella::agents::remote
