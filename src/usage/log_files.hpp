#pragma once
// Where the four agents keep their logs on this PC, and the walk that finds
// the log files.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace corvella::usage {

struct AgentLogRoots {
  std::vector<std::filesystem::path> claude;  // 0 to 3 folders
  std::optional<std::filesystem::path> codex;
  std::optional<std::filesystem::path> gemini;
  std::optional<std::filesystem::path> opencode;
};

// The roots below `home` (and the folders CLAUDE_CONFIG_DIR, CODEX_HOME and
// XDG_DATA_HOME name, when set and not empty) that exist as folders.
AgentLogRoots agent_log_roots(const std::filesystem::path& home);

// The same below the user's home folder.
AgentLogRoots agent_log_roots();

// Appends every file below `folder`, down to `depth` folder levels, whose
// extension is one of `extensions` (ASCII case ignored). Links are never
// descended into; a link is judged by its own name like a file. Unreadable
// folders and entries add nothing.
void collect_log_files(const std::filesystem::path& folder,
                       std::initializer_list<std::string_view> extensions, std::size_t depth,
                       std::vector<std::filesystem::path>& out);

// `p` exists as a folder (links followed).
bool is_folder(const std::filesystem::path& p);

// Equal paths compared component by component ("a//b/" equals "a/b").
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace corvella::usage
