// The SSH front-end commands: each reads its arguments, calls the SSH code
// and shapes the answer.

#include "commands/registry.hpp"
#include "config/secrets.hpp"
#include "common/json.hpp"
#include "ssh/deploy_key.hpp"
#include "ssh/key_gen.hpp"
#include "ssh/probe.hpp"
#include "ssh/remote_commands.hpp"
#include "ssh/ssh.hpp"
#include "ssh/ssh_config_import.hpp"

#include <boost/json/object.hpp>

namespace corvella::ssh {

namespace asio = boost::asio;
namespace json = boost::json;
using commands::Call;
using commands::Result;
using commands::null_or;

// The keyring is read each time `secrets` is called, not once here, so these deps hold no secret
// themselves and a later change in the keyring is seen.
SshPaneDeps default_pane_deps(const panes::PaneRuntime& runtime) {
  SshPaneDeps deps;
  deps.runtime = runtime;
  deps.dial = default_dial_options(runtime.io);
  deps.secrets = [](std::string_view account) { return config::keyring_get(account); };
  return deps;
}

// The handlers that need `deps` hold their own shared pointer to it, so it lives as long as they
// do. The reach for the remote commands is built from `sftp` and has to come first, because the
// SFTP registration after it moves that pointer away.
void register_commands(commands::Registry& registry, std::shared_ptr<const SshPaneDeps> deps,
                       std::shared_ptr<const SftpDeps> sftp, std::shared_ptr<SftpManager> sftp_manager) {
  // The setup check and the bridge upload reach saved servers as the SFTP
  // browser does.
  register_remote_commands(registry, std::make_shared<const ServerReach>(ServerReach{
                                         .dial = sftp->dial, .server_params = sftp->server_params,
                                         .blocking = sftp->transfer.blocking}));
  // `sftp` and `sftp_manager` are empty after this call; a command added below must not use them.
  register_sftp_commands(registry, std::move(sftp), std::move(sftp_manager));
  // A coroutine lambda's captures stay in the lambda object, not in the coroutine's frame, so the
  // registered handler must outlive every call still suspended in it.
  registry.add_async("ssh_connect", [deps](const Call& c) -> asio::awaitable<Result> {
    auto params = config::connect_params_from_json(c.args.value("params"));
    if (!params) co_return std::unexpected(c.args.invalid("params", params.error()));
    // The folder comes beside the record by its exact bytes: its name need not be UTF-8.
    if (auto cwd = c.args.opt_exact("cwd")) params->cwd = std::move(*cwd);
    // `params` is given away here, so `cwd` has to be in place before; without that argument the
    // record keeps what parsing gave it. The answer is the id that opening the pane returns.
    auto id = co_await open_ssh_pane(*deps, std::move(*params));
    if (!id) co_return std::unexpected(id.error());
    co_return json::value(*id);
  });
  // Both rewrite known_hosts under the store lock: off the main loop.
  registry.add(
      "trust_host_key",
      [deps](const Call& c) -> Result {
        // The file is the one named in the dial options that `ssh_probe` and `deploy_public_key`
        // also use, so a change here concerns the same known_hosts as their dials.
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
  // Both wait on the disk, and the import on STORE_LOCK: off the main loop.
  registry.add(
      "list_ssh_config",
      [](const Call&) -> Result {
        // The environment is asked for on every call, so this handler and the import need nothing
        // from `deps`.
        auto hosts = list_ssh_config(current_ssh_config_env());
        if (!hosts) return std::unexpected(hosts.error());
        // The hosts come as JSON text and are parsed back into a value. The full name is needed
        // because plain `json` means boost::json in this namespace.
        return corvella::json::parse(ssh_config_hosts_json(*hosts));
      },
      commands::Run::worker);
  registry.add(
      "import_ssh_config",
      [](const Call& c) -> Result {
        auto added = import_ssh_config(current_ssh_config_env(), c.args.opt_texts("aliases"));
        if (!added) return std::unexpected(added.error());
        // Answers how many were added, not which; the cast fixes the JSON number as an unsigned
        // 64-bit one.
        return json::value(static_cast<std::uint64_t>(*added));
      },
      commands::Run::worker);
  registry.add_async("ssh_probe", [deps](const Call& c) -> asio::awaitable<Result> {
    // Parameters that do not parse end the call before any dialling, with an error that names the
    // argument `p`.
    auto p = probe_params_from_json(c.args.value("p"));
    if (!p) co_return std::unexpected(c.args.invalid("p", p.error()));
    auto ms = co_await ssh_probe(*p, deps->secrets, deps->dial);
    if (!ms) co_return std::unexpected(ms.error());
    co_return json::value(*ms);
  });
  // The answer carries the private key's path and the public key only; neither the private key's
  // content nor the passphrase goes back to the caller.
  registry.add("generate_ssh_key", [](const Call& c) -> Result {
    auto key = generate_key_pair(c.args.text("name"), c.args.text("comment"), c.args.text("passphrase"),
                                 current_key_gen_tools());
    if (!key) return std::unexpected(key.error());
    json::object out;
    out["privatePath"] = key->private_path;
    out["publicKey"] = key->public_key;
    return json::value(std::move(out));
  });
  registry.add_async("deploy_public_key", [deps](const Call& c) -> asio::awaitable<Result> {
    // Takes a server's id instead of connection parameters, unlike `ssh_connect`. Temporaries made
    // for the arguments last until the whole co_await expression is done, so they outlive the
    // suspended call.
    auto answer = co_await deploy_public_key(c.args.text("serverId"), c.args.text("keyPath"), deps->dial);
    if (!answer) co_return std::unexpected(answer.error());
    co_return json::value(*answer);
  });
}

}  // namespace corvella::ssh
