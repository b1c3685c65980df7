// The window's two commands of the remote bridge.

#include "commands/registry.hpp"
#include "coord/bridge.hpp"
#include "coord/dispatch.hpp"

namespace corvella::coord {

namespace asio = boost::asio;
namespace bj = boost::json;
using commands::Call;
using commands::Result;

// The coord_dispatch handler captures both shared pointers by value, so its closure shares
// ownership of the state and environment.
void register_bridge_commands(commands::Registry& r, std::shared_ptr<CoordState> st, std::shared_ptr<CoordEnv> env) {
  r.add_async("coord_dispatch", [st, env](const Call& c) -> asio::awaitable<Result> {
    // Kept as a named local because coord_dispatch takes the runner by reference and still uses it
    // after suspending.
    const BridgeRunner run = [st, env](bj::value request, std::optional<std::uint64_t> budget) {
      return run_agent_request(*st, *env, std::move(request), budget);
    };
    // Only a request refused during preparation becomes an error here; an agent reply with ok
    // false is still a successful result.
    co_return co_await coord_dispatch(std::string(c.args.text("sessionId")), c.args.value("request"), run);
  });
  r.add_async("coord_reply_file", [](const Call& c) -> asio::awaitable<Result> {
    auto written = co_await coord_reply_file(std::string(c.args.text("serverId")), std::string(c.args.text("id")),
                                             c.args.flag("ok"), std::string(c.args.text("text")));
    co_return commands::null_or(written);
  });
}

}  // namespace corvella::coord
