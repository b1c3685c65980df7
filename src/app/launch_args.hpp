#pragma once
// A launch request: the folder (and agent) a start of the program names on
// its command line, for the main window to open a local tab in.

#include <boost/json/value.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella::app {

struct LaunchArgs {
  std::string cwd;                   // normalised; may be empty
  std::optional<std::string> agent;  // claude, codex, gemini or opencode
};

// Reads `--cwd DIR` / `--cwd=DIR` and `--agent NAME` / `--agent=NAME` from
// one start's whole argument list (program path first). The first argument
// of either form decides; a trailing bare `--cwd` makes no request at all.
// Comparisons are exact and case-sensitive. Never fails.
std::optional<LaunchArgs> parse_launch_args(std::span<const std::string> args);

// Trims Unicode white space, drops a launcher's stray closing double quote
// and a trailing "/." ("/srv/app/." is "/srv/app", "/." is "/"). Relative
// folders stay relative.
std::string normalize_launch_cwd(std::string_view raw);

// {"cwd": text, "agent": text or null}, in that order: the answer of
// take_initial_cwd and the payload of open-cwd.
boost::json::value to_json(const LaunchArgs& launch);

}  // namespace corvella::app
