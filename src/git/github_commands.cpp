// The GitHub work-flow's two commands: each picks this PC or the saved
// server and answers the raw result.

#include "common/blocking.hpp"
#include "git/github.hpp"
#include "git/remote_run.hpp"

namespace corvella::git {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

namespace {

// Fixed for both commands: unlike the fanout commands, they read no time limit from the call.
constexpr auto kLimit = std::chrono::seconds(60);

}  // namespace

void register_github_commands(commands::Registry& registry, std::shared_ptr<const GitDeps> deps) {
  registry.add_async("gh_exec", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string program(c.args.text("program"));
    // This check must stay ahead of both branches: remote_tool_script puts the program's name into
    // the shell script unquoted.
    if (auto allowed = check_tool_program(program); !allowed) co_return std::unexpected(allowed.error());
    std::string cwd(c.args.exact("cwd"));
    auto args = c.args.texts("args");
    if (auto server = server_of(c)) {
      auto r = co_await run_remote_tool(deps->reach, *server, remote_tool_script(cwd, program, args), kLimit);
      if (!r) co_return std::unexpected(r.error());
      co_return tool_result_json(*r);
    }
    auto job = [cwd = std::move(cwd), program = std::move(program), args = std::move(args)] {
      return run_local_tool(cwd, program, args, kLimit);
    };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    if (!r) co_return std::unexpected(r.error());
    // The outer result tells whether the job ran on the worker, the inner one whether the tool
    // could be run.
    if (!*r) co_return std::unexpected(r->error());
    co_return tool_result_json(**r);
  });
  registry.add_async("backlog_files", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string top(c.args.exact("top"));
    if (auto server = server_of(c)) {
      // Taken once before the call, so connecting uses up the same 60 seconds, and the failure
      // text is chosen against the same instant.
      const auto deadline = ssh::Clock::now() + kLimit;
      auto text = co_await run_server_script(deps->reach, *server, backlog_remote_script(top), deadline);
      if (!text) co_return std::unexpected(ssh::server_call_failure(std::move(text.error()), deadline));
      co_return backlog_files_json(split_backlog_output(*text));
    }
    // kLimit does not reach this job; the local read is bounded by its file count and bytes per
    // file.
    auto job = [top = std::move(top)] { return backlog_files_local(top); };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    // Only run_blocking can fail here, since a folder that cannot be listed is an empty list, not
    // an error.
    if (!r) co_return std::unexpected(r.error());
    co_return backlog_files_json(*r);
  });
}

}  // namespace corvella::git
