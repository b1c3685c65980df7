#pragma once
// git as the worktree commands run it on this PC: many runs in a row on
// one blocking worker, the folder named with git's -C, optional bytes fed
// to its input, no time limit and no error text kept.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvella::git {

// The output bytes when git exits 0; nothing for any other exit; the error
// "cannot run git: {}" when it cannot be started.
using GitOutput = std::expected<std::optional<std::string>, std::string>;

GitOutput read_process_output(const std::filesystem::path& folder, const std::vector<std::string>& args,
                              const std::optional<std::string>& input = std::nullopt);
// The output as text (invalid UTF-8 replaced).
GitOutput git_output_text(const std::filesystem::path& folder, const std::vector<std::string>& args);
// The text trimmed; an empty answer counts as nothing.
GitOutput git_output_line(const std::filesystem::path& folder, const std::vector<std::string>& args);

// The main worktree's folder seen from any folder of the repository.
std::expected<std::optional<std::filesystem::path>, std::string> main_worktree_dir(
    const std::filesystem::path& folder);

// Splits at "\n", dropping a "\r" before it; nothing after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace corvella::git
