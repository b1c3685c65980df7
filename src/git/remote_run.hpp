#pragma once
// git and shell lines on a saved server. The exec road brings back standard
// output only, so each run is wrapped in a capture script that prints the
// exit code, a bounded piece of the output and the end of the errors,
// separated by marker lines; every operand is a quoted shell word.

#include "git/fanout_result.hpp"
#include "ssh/exec.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvella::git {

// NAME='value' and one space; applies to the command it precedes.
std::string env_assignment(std::string_view name, std::string_view value);
// One space and the quoted argument.
std::string quoted_arg(std::string_view arg);

// "sh -c " and the quoted script around `body` (which leaves the exit code
// in $c, its output in the file $f and its errors in $e) and `tail` (which
// prints what the body kept in $f).
std::string remote_capture_script(std::string_view body, std::string_view tail);
// git in `cwd` with `args` and `env`: the first 56000 bytes of its output.
std::string remote_git_script(std::string_view cwd, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env);
// The user's own shell line, unquoted, in `cwd` with empty input: the last
// 6000 bytes of its output and errors together.
std::string remote_run_script(std::string_view cwd, std::string_view line);

// A signed 32-bit decimal number as a shell prints an exit code (a leading
// "+" or "-" allowed), or nothing for any other text.
std::optional<std::int32_t> parse_i32(std::string_view s);

// Splits a capture script's answer at its markers.
FanoutResult parse_capture_output(std::string_view text);

// Runs a capture script under `limit`, counted from the call (connecting
// included); past it the call is abandoned and answers `timedOut`.
boost::asio::awaitable<std::expected<FanoutResult, std::string>> run_remote_script(
    const ssh::ServerReach& reach, std::string server_id, std::string command,
    std::chrono::milliseconds limit);

// The answer of one server script run through `server_exec` with its input
// closed (a git there reads end-of-file, as it does here).
boost::asio::awaitable<std::expected<std::string, std::string>> run_server_script(
    const ssh::ServerReach& reach, std::string server_id, std::string command, ssh::Deadline deadline = {});

}  // namespace corvella::git
