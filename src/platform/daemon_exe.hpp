#pragma once
// Finding the program's companions: the background daemon's program file
// and the tools folder put first on every pane's PATH.

#include <filesystem>
#include <optional>

namespace corvella::platform {

inline constexpr std::string_view kDaemonProgram = "corvella-daemon";

// The program's resource folder: `../share/corvella` beside the program
// when that folder exists (an installed copy, and the build tree, which
// has the same layout), else the program's own folder.
std::filesystem::path resource_dir(const std::filesystem::path& program_dir);

// The tools folder: `resource_dir(program_dir)/bin` when it is a folder. It
// goes first on a pane's PATH, so it holds the `corvella` tool and nothing
// else of ours (never the program's own folder, where a build keeps every
// test program too).
std::optional<std::filesystem::path> tools_dir(const std::filesystem::path& program_dir);

// The first existing of: `corvella-daemon` in `program_dir`, then in
// `resource_dir(program_dir)/bin`. None when neither exists.
std::optional<std::filesystem::path> find_daemon_exe(const std::filesystem::path& program_dir);

// The same for the running program. Never fails.
std::optional<std::filesystem::path> find_daemon_exe();

}  // namespace corvella::platform
