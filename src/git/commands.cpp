// The git work-flow commands: each reads its arguments, picks this PC or
// the saved server, and answers the raw result.

#include "common/blocking.hpp"
#include "git/git.hpp"
#include "git/github.hpp"
#include "git/local_run.hpp"
#include "git/remote_run.hpp"
#include "git/review_command.hpp"
#include "git/snapshot.hpp"
#include "git/worktree_commands.hpp"

#include <boost/json/array.hpp>

namespace corvella::git {

namespace asio = boost::asio;
namespace json = boost::json;
using commands::Call;
using commands::Result;

std::optional<std::string> server_of(const Call& c) {
  auto id = c.args.opt_text("serverId");
  if (id && id->empty()) return std::nullopt;
  return id;
}

namespace {

// Null gives no pairs, and a single bad entry refuses the whole list. [["A","1"]] gives one pair,
// while ["A","1"] is refused because its first item is a string, not a pair.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> env_pairs(const json::value& v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return std::unexpected(std::string("expected an array of [name, value] pairs"));
  for (const auto& pair : v.get_array()) {
    if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string() ||
        !pair.get_array()[1].is_string())
      return std::unexpected(std::string("expected an array of [name, value] pairs"));
    out.emplace_back(std::string(pair.get_array()[0].get_string()),
                     std::string(pair.get_array()[1].get_string()));
  }
  return out;
}

// An error here means that no result came back. A command that ran and failed is still a result,
// with its exit code in the JSON.
Result answer(const std::expected<FanoutResult, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return fanout_result_json(*r);
}

}  // namespace

GitDeps default_git_deps(asio::any_io_executor pool, asio::any_io_executor blocking) {
  // The blocking executor is copied, not moved, because the server reach and the local runs both
  // need it.
  return GitDeps{.reach = ssh::default_server_reach(std::move(pool), blocking), .blocking = blocking};
}

// Each handler holds its own share of deps, so the dependencies live as long as the handlers do.
// The call arrives by reference, and each handler here reads all it needs from it before its first
// co_await.
void register_commands(commands::Registry& registry, std::shared_ptr<const GitDeps> deps) {
  registry.add_async("fanout_git", [deps](const Call& c) -> asio::awaitable<Result> {
    auto env = env_pairs(c.args.value("env"));
    if (!env) co_return std::unexpected(c.args.invalid("env", env.error()));
    const auto limit = limit_secs(c.args.opt_u64("timeoutSecs"), 60);
    std::string cwd(c.args.exact("cwd"));
    auto args = c.args.texts("args");
    if (auto server = server_of(c)) {
      // The environment pairs go into the script's text here, whereas a local run hands them to
      // the process it starts.
      auto r = co_await run_remote_script(deps->reach, *server, remote_git_script(cwd, args, *env), limit);
      co_return answer(r);
    }
    // The job runs on a worker thread, so it owns its values instead of referring to this
    // coroutine's. Moving them is fine because the server branch above has always returned by now.
    auto job = [cwd = std::move(cwd), args = std::move(args), env = std::move(*env), limit] {
      return fanout_git_local(cwd, args, env, limit);
    };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    // Two failures can be nested: this one is run_blocking's own, and the one inside *r is the
    // run's, which answer unwraps.
    if (!r) co_return std::unexpected(r.error());
    co_return answer(*r);
  });
  registry.add_async("fanout_run", [deps](const Call& c) -> asio::awaitable<Result> {
    // A shell line gets ten minutes by default, against one minute for a git command.
    const auto limit = limit_secs(c.args.opt_u64("timeoutSecs"), 600);
    std::string cwd(c.args.exact("cwd"));
    std::string line(c.args.text("line"));
    if (auto server = server_of(c)) {
      auto r = co_await run_remote_script(deps->reach, *server, remote_run_script(cwd, line), limit);
      co_return answer(r);
    }
    auto job = [cwd = std::move(cwd), line = std::move(line), limit] {
      return fanout_run_local(cwd, line, limit);
    };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    if (!r) co_return std::unexpected(r.error());
    co_return answer(*r);
  });
  registry.add_async("fanout_snapshot", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string cwd(c.args.exact("cwd"));
    auto restore = c.args.opt_text("restore");
    auto guard = c.args.opt_text("guard");
    if (auto server = server_of(c)) {
      // These moves empty the locals, which the job below also uses, so this branch must return on
      // every path.
      auto r = co_await snapshot_remote(deps->reach, *server, std::move(cwd), std::move(restore),
                                        std::move(guard));
      if (!r) co_return std::unexpected(r.error());
      co_return snapshot_result_json(*r);
    }
    auto job = [cwd = std::move(cwd), restore = std::move(restore), guard = std::move(guard)] {
      return snapshot_local(cwd, restore, guard);
    };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    if (!r) co_return std::unexpected(r.error());
    co_return snapshot_result_json(*r);
  });
  // The remaining groups of commands share the same dependencies and register themselves in the
  // same registry.
  register_worktree_commands(registry, deps);
  register_github_commands(registry, deps);
  register_review_command(registry, deps);
}

}  // namespace corvella::git
