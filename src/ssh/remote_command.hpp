#pragma once
// Short commands outside a pane: one command on a server with its input,
// output, last error line and exit status under a limit, and the setup
// check's script run on a server or on this PC.

#include "platform/captured_run.hpp"
#include "ssh/exec.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::ssh {

inline constexpr std::chrono::seconds kRemoteCommandLimit{30};
inline constexpr std::size_t kCheckOutputCap = 65536;

struct RemoteCommandOutput {
  std::string stdout_text;  // decoded, invalid sequences replaced
  std::optional<std::uint32_t> exit_status;
  std::string stderr_line;  // the last non-blank line, trimmed
};

// Sends `input`, then end-of-file; keeps 65536 bytes of output and 16384 of
// errors (whole messages). "timed out" after the limit, with the channel
// dropped; the other errors are exec_command's.
boost::asio::awaitable<std::expected<RemoteCommandOutput, std::string>> run_remote_command(
    const SharedConnection& connection, std::string command, std::string input = {},
    std::chrono::milliseconds limit = kRemoteCommandLimit);

// The last line of `err` whose trimmed text is not blank, trimmed.
std::string last_error_line(std::string_view err);

// The first 65536 bytes as text, a character cut at the end replaced.
std::string capped_output_text(std::string_view bytes);

// This PC is POSIX: every shell runs the script with /bin/sh -c, in a
// process group of its own, stdin on /dev/null, the group killed at the
// limit.
platform::CaptureRequest local_check_command(std::string script, std::string_view shell,
                                             std::chrono::milliseconds limit = kRemoteCommandLimit);

struct ProbeLimits {
  std::chrono::milliseconds server = kRemoteCommandLimit;
  std::chrono::milliseconds local = kRemoteCommandLimit;
};

// On a saved server (a non-empty id) the script is the exec command;
// otherwise it runs here. The answer is its standard output.
boost::asio::awaitable<std::expected<std::string, std::string>> probe_exec(const ServerReach& reach,
                                                                           std::optional<std::string> server_id,
                                                                           std::string script, std::string shell,
                                                                           ProbeLimits limits = {});

}  // namespace corvella::ssh
