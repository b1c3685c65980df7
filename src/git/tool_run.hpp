#pragma once
// A named tool (gh, git) run on this PC for the GitHub work-flow: looked up
// where such tools are installed, run with prompts, pagers and colours off
// under a fixed limit, each stream's last 512 KiB answered.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::git {

struct ToolResult {
  std::int32_t code = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool missing = false;
};

boost::json::value tool_result_json(const ToolResult& r);

// The PATH new panes get: the program's tools folder first.
std::string new_pane_path();

// The first existing file named `program` in the PATH of new panes (":"
// separated, entries trimmed and unquoted), then ~/.local/bin,
// /usr/local/bin, /home/linuxbrew/.linuxbrew/bin and /snap/bin.
std::optional<std::filesystem::path> find_gh_dirs(std::string_view program, std::string_view path,
                                                  const std::filesystem::path& home);

// At most the last 524288 bytes, as text.
std::string keep_output_tail(std::string_view bytes);

std::expected<ToolResult, std::string> run_local_tool(
    const std::string& cwd, const std::string& program, const std::vector<std::string>& args,
    std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace corvella::git
