// review_git: the arguments read and checked before anything runs, then
// this PC's road or the saved server's.

#include "git/review_command.hpp"

#include "common/blocking.hpp"
#include "git/review_git.hpp"

namespace corvella::git {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

void register_review_command(commands::Registry& registry, std::shared_ptr<const GitDeps> deps) {
  registry.add_async("review_git", [deps](const Call& c) -> asio::awaitable<Result> {
    auto cmds = read_review_commands(c.args.value("cmds"));
    if (!cmds) co_return std::unexpected(c.args.invalid("cmds", cmds.error()));
    auto inputs = read_review_inputs(c.args.value("inputs"));
    if (!inputs) co_return std::unexpected(c.args.invalid("inputs", inputs.error()));
    std::string cwd(c.args.exact("cwd"));
    std::expected<std::vector<ReviewRun>, std::string> runs;
    if (auto server = server_of(c)) {
      // Only one of the two branches runs, so both may move from the same arguments.
      runs = co_await review_git_remote(deps->reach, *server, std::move(cwd), std::move(*cmds),
                                        std::move(*inputs));
    } else {
      // The job owns its arguments, so nothing it reads depends on this coroutine's locals while
      // it runs.
      auto job = [cwd = std::move(cwd), cmds = std::move(*cmds), inputs = std::move(*inputs)] {
        return review_git_local(cwd, cmds, inputs);
      };
      auto ran = co_await common::run_blocking(deps->blocking, std::move(job));
      // Two layers of failure become one: run_blocking's own error, or the result that
      // review_git_local returned inside it.
      runs = ran ? std::move(*ran) : std::unexpected(ran.error());
    }
    // A git command that exits non-zero is no error here; its code travels in its own run.
    if (!runs) co_return std::unexpected(runs.error());
    co_return review_runs_json(*runs);
  });
}

}  // namespace corvella::git
