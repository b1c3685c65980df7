#pragma once
// Puts the remote bridge script in place on a saved server: uploaded over
// SFTP with the PATH lines added, checked from the shell's side, and
// otherwise written by a shell command that reads it from its input.

#include "config/connect_params.hpp"
#include "ssh/exec.hpp"
#include "ssh/sftp_session.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace corvella::ssh {

// The shell way's command: "sh -c '<install script>'".
std::string bridge_install_script();

// Installs `script` at ~/.corvella/corvella over a connection of its own
// and answers the installed path. Installs to one server run one at a
// time, so that they never share the temporary file.
boost::asio::awaitable<std::expected<std::string, std::string>> write_remote_bridge(const config::ConnectParams& params,
                                                                                   const DialOptions& dial,
                                                                                   std::string script,
                                                                                   SftpSettings settings = {});

boost::asio::awaitable<std::expected<std::string, std::string>> install_remote_bridge(const ServerReach& reach,
                                                                                     std::string server_id,
                                                                                     std::string script);

}  // namespace corvella::ssh
