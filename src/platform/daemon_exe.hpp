#pragma once
// Finding the background daemon's program file.

#include <filesystem>
#include <optional>

namespace corvella::platform {

inline constexpr std::string_view kDaemonProgram = "corvella-daemon";

// The program's resource folder: `../share/corvella` beside the program
// when installed there, else the program's own folder.
std::filesystem::path resource_dir(const std::filesystem::path& program_dir);

// The first existing of: `corvella-daemon` in `program_dir`, then in
// `resource_dir(program_dir)/bin`. None when neither exists.
std::optional<std::filesystem::path> find_daemon_exe(const std::filesystem::path& program_dir);

// The same for the running program. Never fails.
std::optional<std::filesystem::path> find_daemon_exe();

}  // namespace corvella::platform
