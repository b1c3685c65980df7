// The SSH front-end commands: each reads its arguments, calls the SSH code
// and shapes the answer.

#include "commands/registry.hpp"
#include "config/secrets.hpp"
#include "ssh/ssh.hpp"

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;
using commands::Call;
using commands::Result;
using commands::null_or;

SshPaneDeps default_pane_deps(const panes::PaneRuntime& runtime) {
  SshPaneDeps deps;
  deps.runtime = runtime;
  deps.dial = default_dial_options(runtime.io);
  deps.secrets = [](std::string_view account) { return config::keyring_get(account); };
  return deps;
}

void register_commands(commands::Registry& registry, std::shared_ptr<const SshPaneDeps> deps) {
  registry.add_async("ssh_connect", [deps](const Call& c) -> asio::awaitable<Result> {
    auto params = config::connect_params_from_json(c.args.value("params"));
    if (!params) co_return std::unexpected(c.args.invalid("params", params.error()));
    auto id = co_await open_ssh_pane(*deps, std::move(*params));
    if (!id) co_return std::unexpected(id.error());
    co_return json::value(*id);
  });
  // Both rewrite known_hosts under the store lock: off the main loop.
  registry.add(
      "trust_host_key",
      [deps](const Call& c) -> Result {
        return null_or(trust_host_key(deps->dial.known_hosts, c.args.text("host"),
                                      static_cast<std::uint16_t>(c.args.u64("port")), c.args.text("detail")));
      },
      commands::Run::worker);
  registry.add(
      "forget_host_key",
      [deps](const Call& c) -> Result {
        return null_or(forget_host_key(deps->dial.known_hosts, c.args.text("host"),
                                       static_cast<std::uint16_t>(c.args.u64("port"))));
      },
      commands::Run::worker);
}

}  // namespace corvella::ssh
