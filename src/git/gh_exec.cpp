// gh and git for the GitHub work-flow on a saved server: one sh script over
// an exec channel, both streams and the exit status read to the channel's
// close, a runaway standard output trimmed to its end while it arrives.

#include "common/shell_quote.hpp"
#include "git/github.hpp"

#include <fmt/format.h>

namespace corvella::git {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kTrimOver = 2097152;
constexpr std::size_t kKeep = 524288;

}  // namespace

std::expected<void, std::string> check_tool_program(std::string_view program) {
  if (program == "gh" || program == "git") return {};
  return std::unexpected(fmt::format("{} is not allowed here", program));
}

std::string remote_tool_script(std::string_view cwd, std::string_view program,
                               const std::vector<std::string>& args) {
  std::string script =
      "PATH=\"$PATH:$HOME/.local/bin:/usr/local/bin:/opt/homebrew/bin:/home/linuxbrew/.linuxbrew/bin:/snap/"
      "bin\"; "
      "export GH_PROMPT_DISABLED=1 GH_NO_UPDATE_NOTIFIER=1 NO_COLOR=1 GH_PAGER=cat GIT_TERMINAL_PROMPT=0; ";
  // The program word goes unquoted: only "gh" or "git" ever reach here.
  script += fmt::format("command -v {} >/dev/null 2>&1 || exit 127; ", program);
  if (!cwd.empty()) script += "cd " + common::posix_quote(cwd) + " 2>/dev/null || exit 97; ";
  script += program;
  for (const auto& arg : args) script += " " + common::posix_quote(arg);
  return "sh -c " + common::posix_quote(script);
}

asio::awaitable<std::expected<ToolResult, std::string>> run_remote_tool(const ssh::ServerReach& reach,
                                                                        std::string server_id,
                                                                        std::string command,
                                                                        std::chrono::milliseconds limit) {
  const auto deadline = ssh::Clock::now() + limit;
  ssh::ExecOptions options;
  options.stdout_cap = options.stderr_cap = SIZE_MAX;
  options.trim_over = kTrimOver;
  options.trim_keep = kKeep;
  options.deadline = deadline;
  auto ran =
      co_await ssh::server_exec_output(reach, std::move(server_id), std::move(command), std::move(options));
  if (!ran) co_return std::unexpected(ssh::server_call_failure(std::move(ran.error()), deadline));
  ToolResult r;
  r.code = ran->exit_status ? static_cast<std::int32_t>(*ran->exit_status) : -1;
  r.missing = r.code == 127;
  r.stdout_text = keep_output_tail(ran->out);
  r.stderr_text = keep_output_tail(ran->err);
  co_return r;
}

}  // namespace corvella::git
