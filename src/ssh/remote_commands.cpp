// The front-end commands of the setup check and the bridge upload.

#include "commands/registry.hpp"
#include "ssh/remote_bridge.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/remote_commands.hpp"

namespace corvella::ssh {

namespace asio = boost::asio;
using commands::Call;
using commands::Result;

// Both handlers hold the shared pointer, so the ServerReach lives as long as they do. A coroutine
// lambda keeps its captures in the closure rather than in the coroutine's frame, so a handler must
// outlive its running calls.
void register_remote_commands(commands::Registry& registry, std::shared_ptr<const ServerReach> reach) {
  registry.add_async("probe_exec", [reach](const Call& c) -> asio::awaitable<Result> {
    // A missing serverId is passed on as nullopt, which makes probe_exec run the script locally.
    auto out = co_await probe_exec(*reach, c.args.opt_text("serverId"), std::string(c.args.text("script")),
                                   c.args.opt_text("shell").value_or("sh"));
    if (!out) co_return std::unexpected(out.error());
    co_return boost::json::value(*out);
  });
  // Unlike the check, an install has no local case.
  registry.add_async("install_remote_bridge", [reach](const Call& c) -> asio::awaitable<Result> {
    auto path = co_await install_remote_bridge(*reach, std::string(c.args.text("serverId")),
                                               std::string(c.args.text("script")));
    if (!path) co_return std::unexpected(path.error());
    co_return boost::json::value(*path);
  });
}

}  // namespace corvella::ssh
