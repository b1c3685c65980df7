// The worktree commands: this PC runs git step by step on a worker; a
// saved server runs one script and sends back the same text.

#include "git/worktree_commands.hpp"

#include "common/blocking.hpp"
#include "git/remote_run.hpp"
#include "git/worktree.hpp"

namespace corvella::git {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

namespace {

// One text-producing worktree command: the local text or the server's,
// read by the same parser.
template <typename Local, typename Script, typename Parse>
asio::awaitable<Result> text_command(const GitDeps& deps, const Call& c, Local local, Script script,
                                     Parse parse) {
  std::string path(c.args.exact("path"));
  if (auto server = server_of(c)) {
    auto text = co_await run_server_script(deps.reach, *server, script(path));
    if (!text) co_return std::unexpected(text.error());
    co_return to_json(parse(*text));
  }
  auto job = [path = std::move(path), local, parse]() -> std::expected<boost::json::value, std::string> {
    auto text = local(path);
    if (!text) return std::unexpected(text.error());
    return to_json(parse(*text));
  };
  auto r = co_await common::run_blocking(deps.blocking, std::move(job));
  if (!r) co_return std::unexpected(r.error());
  co_return *r;
}

}  // namespace

void register_worktree_commands(commands::Registry& registry, std::shared_ptr<const GitDeps> deps) {
  registry.add_async("worktree_probe", [deps](const Call& c) -> asio::awaitable<Result> {
    co_return co_await text_command(*deps, c, worktree_probe_text_local, worktree_probe_script,
                                    parse_worktree_probe);
  });
  registry.add_async("worktree_list", [deps](const Call& c) -> asio::awaitable<Result> {
    co_return co_await text_command(*deps, c, worktree_list_text_local, worktree_list_script,
                                    parse_worktree_list);
  });
  registry.add_async("worktree_prep", [deps](const Call& c) -> asio::awaitable<Result> {
    std::string path(c.args.exact("path"));
    if (auto server = server_of(c)) {
      auto text = co_await run_server_script(deps->reach, *server, worktree_prep_script(path));
      if (!text) co_return std::unexpected(text.error());
      co_return to_json(parse_worktree_prep(*text));
    }
    auto job = [path = std::move(path)] { return worktree_prep_local(path); };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    if (!r) co_return std::unexpected(r.error());
    if (!*r) co_return std::unexpected(r->error());
    co_return to_json(**r);
  });
  registry.add_async("worktree_create", [deps](const Call& c) -> asio::awaitable<Result> {
    auto job = [repo = std::string(c.args.text("repo")), branch = std::string(c.args.text("branch")),
                wt = std::string(c.args.text("wt")), top = std::string(c.args.text("top")),
                copy = c.args.texts("copy")] { return worktree_create_local(repo, branch, wt, top, copy); };
    auto r = co_await common::run_blocking(deps->blocking, std::move(job));
    if (!r) co_return std::unexpected(r.error());
    if (!*r) co_return std::unexpected(r->error());
    co_return to_json(**r);
  });
}

}  // namespace corvella::git
