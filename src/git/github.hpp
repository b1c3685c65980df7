#pragma once
// The GitHub work-flow's backend: gh or git run with a list of arguments in
// a pane's folder (this PC or a saved server), and the repository's backlog
// task files. Both only run and read; the front-end decides what results
// mean.

#include "git/git.hpp"
#include "git/tool_run.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::git {

// Only these two programs may be run: "{} is not allowed here" otherwise.
std::expected<void, std::string> check_tool_program(std::string_view program);

// The command line sent to a server: PATH widened, prompts and pagers off,
// 127 when the program is missing, 97 when the folder is, then the program
// with each argument quoted; the whole script quoted once more for sh -c.
std::string remote_tool_script(std::string_view cwd, std::string_view program,
                               const std::vector<std::string>& args);

// Runs the tool on a saved server under `limit` (connecting included).
// Past it: "the server did not answer in time", partial output dropped.
boost::asio::awaitable<std::expected<ToolResult, std::string>> run_remote_tool(
    const ssh::ServerReach& reach, std::string server_id, std::string command,
    std::chrono::milliseconds limit = std::chrono::seconds(60));

struct BacklogFile {
  std::string path;  // "backlog/tasks/" and the name
  std::string text;  // the first 8192 bytes, invalid UTF-8 replaced
};

boost::json::value backlog_files_json(const std::vector<BacklogFile>& files);

// The first 200 task files under top/backlog/tasks in byte order of their
// names; a folder that cannot be listed gives none.
std::vector<BacklogFile> backlog_files_local(const std::string& top);
std::string backlog_remote_script(std::string_view top);
std::vector<BacklogFile> split_backlog_output(std::string_view text);

void register_github_commands(commands::Registry& registry, std::shared_ptr<const GitDeps> deps);

}  // namespace corvella::git
