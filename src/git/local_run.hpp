#pragma once
// Running git, a shell line or a tool on this PC: separate arguments, never
// a shell in between unless the caller makes the shell the program; the
// child in its own process group, killed whole when its limit passes.

#include "git/fanout_result.hpp"
#include "platform/captured_run.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvella::git {

// git with "-c core.quotepath=off" first (names then come unquoted), in
// `cwd`, standard input empty. Nothing is checked here: a missing folder
// makes the start fail in the runner.
platform::CaptureRequest run_git(const std::filesystem::path& cwd);

// A run's raw answer: the bytes each stream kept, the exit code (128 + n
// for a death by signal n, as a POSIX shell reports it), or a time-out.
struct LocalRun {
  std::optional<std::int32_t> code;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs the prepared command under `limit` (none: no limit). Past the limit
// the child's group is killed and the texts are dropped. A start failure
// answers "cannot run it: " and the system's reason.
std::expected<LocalRun, std::string> run_local_capped(platform::CaptureRequest command,
                                                      std::optional<std::chrono::milliseconds> limit);

// The last at most `n` bytes, starting on a character boundary.
std::string_view tail_at_char_boundary(std::string_view text, std::size_t n);
// The first at most `n` bytes, ending on a character boundary.
std::string_view head_at_char_boundary(std::string_view text, std::size_t n);

// git on this PC as `fanout_git` runs it: the first 262144 bytes of output
// and the last 4000 of errors, cut at character boundaries.
std::expected<FanoutResult, std::string> fanout_git_local(
    const std::filesystem::path& cwd, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit);

// A shell line as `fanout_run` runs it: "/bin/sh -c line" in `cwd`, the
// output then the errors after a newline, of which the last 6000 bytes.
std::expected<FanoutResult, std::string> fanout_run_local(const std::filesystem::path& cwd,
                                                          const std::string& line,
                                                          std::chrono::milliseconds limit);

}  // namespace corvella::git
