#pragma once
// Running the `opencode` program with a list of arguments under a time
// limit, its outcomes cached while OpenCode's database is unchanged.

#include "agents/opencode_cache.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::agents {

inline constexpr std::chrono::milliseconds kOpencodeLimit{20'000};

// The `opencode` executable in ~/.opencode/bin, ~/.local/bin,
// ~/.npm-global/bin, ~/.bun/bin or ~/.volta/bin, else on PATH; none when
// there is none (the run then goes through /bin/sh, whose complaint becomes
// the failure message).
std::optional<std::filesystem::path> find_opencode_program(const std::filesystem::path& home);

// Runs `opencode args...` in the home folder, or answers the outcome cached
// under `key`. Failures: "cannot run opencode: …", "opencode timed out",
// the last non-empty line of standard error, or "opencode exited with …".
OpencodeOutcome run_opencode_cli(const std::filesystem::path& home, const std::string& key,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit = kOpencodeLimit);

// The failure message of a run that ended with `exit` (an exit code, or a
// signal when `signalled`) and printed `err` on standard error.
std::string opencode_failure_message(std::string_view err, bool signalled, int exit);

// Removes terminal escape sequences from one line of output.
std::string strip_escape_sequences(std::string_view line);

}  // namespace corvella::agents
