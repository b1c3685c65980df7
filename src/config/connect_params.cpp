/*
 * Builds the parameters of a connection from one of two sources: JSON sent by a caller, or a saved
 * server looked up by id. The JSON way goes through a strict field reader and then checks that the
 * required keys were seen. The saved way checks the id, reads the store file, copies the server's
 * fields and asks for a secret only if the kind of authentication uses one. Whatever a source does
 * not set keeps the default of ConnectParams.
 */
#include "config/connect_params.hpp"

#include "config/secrets.hpp"
#include "config/store.hpp"

#include <array>

namespace corvella::config {

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

// The position of a key is both its case number in the switch and its bit in `seen`. Moving one
// means changing the switch and the required list as well.
constexpr std::array<std::string_view, 18> kKeys = {
    "host", "port",     "user",    "auth",     "password",     "passphrase",      "keyPath",
    "serverId", "term", "cols",    "rows",     "cwd",          "env",             "startup",
    "forwards", "jumpServerId", "applyDralPreset", "shellIntegration"};

}  // namespace

Read<ConnectParams> read_connect_params(const Node& n) {
  ConnectParams p;
  auto seen = strict::read_fields(
      n, "struct ConnectParams", [](std::string_view k) { return strict::match_key(kKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(p.host, strict::read_string(v));
          case 1: return assign(p.port, strict::read_u16(v));
          case 2: return assign(p.user, strict::read_string(v));
          case 3: return assign(p.auth, strict::read_string(v));
          case 4: return assign(p.password, strict::read_opt_string(v));
          case 5: return assign(p.passphrase, strict::read_opt_string(v));
          case 6: return assign(p.key_path, strict::read_opt_string(v));
          case 7: return assign(p.server_id, strict::read_opt_string(v));
          case 8: return assign(p.term, strict::read_string(v));
          case 9: return assign(p.cols, strict::read_u32(v));
          case 10: return assign(p.rows, strict::read_u32(v));
          case 11: return assign(p.cwd, strict::read_opt_string(v));
          case 12: return assign(p.env, strict::read_list<EnvVar>(v, read_env_var));
          case 13: return assign(p.startup, strict::read_opt_string(v));
          case 14: return assign(p.forwards, strict::read_list<Forward>(v, read_forward));
          case 15: return assign(p.jump_server_id, strict::read_opt_string(v));
          case 16: return assign(p.apply_dral_preset, strict::read_bool(v));
          default: return assign(p.shell_integration, strict::read_bool(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Bits 0, 2 and 3 are host, user and auth. If several are missing, the first in this order is
  // reported; a missing port is accepted.
  for (std::size_t required : {0u, 2u, 3u})
    if (!seen->test(required)) return std::unexpected(strict::missing_field(n, kKeys[required]));
  return p;
}

std::expected<ConnectParams, std::string> connect_params_from_json(const boost::json::value& v) {
  auto r = read_connect_params(Node::of_json(v));
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// The usual form, with the keyring as the source of secrets; the other overload lets the caller
// supply its own lookup.
std::expected<ConnectParams, std::string> server_connect_params(std::string_view id) {
  return server_connect_params(id, [](std::string_view account) { return keyring_get(account); });
}

std::expected<ConnectParams, std::string> server_connect_params(std::string_view id, const SecretLookup& lookup) {
  // A server id never reaches the program's own credentials, also not
  // through a `jump` naming one.
  if (auto ok = check_server_id(id); !ok) return std::unexpected(ok.error());
  auto config = read_store_file();
  if (!config) return std::unexpected(config.error());
  const auto& servers = config->servers;
  // The first record with this id wins. `s` below refers into `config`, which therefore has to
  // outlive the copying.
  const auto it = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.id == id; });
  if (it == servers.end()) return std::unexpected(std::string("server not found"));
  const Server& s = *it;

  ConnectParams p;
  p.host = s.host;
  p.port = s.port;
  p.user = s.user;
  p.auth = s.auth;
  p.key_path = s.key_ref;
  p.server_id = s.id;
  // Only the id of the jump server is handed on; its own record and secret are not looked up here.
  p.jump_server_id = s.jump;
  // The one stored secret serves two purposes: with "password" it fills the password, with "key"
  // the passphrase of the key. Any other kind never calls `lookup`, and a failed lookup fails the
  // whole call.
  if (s.auth == "password" || s.auth == "key") {
    auto secret = lookup(s.id);
    if (!secret) return std::unexpected(secret.error());
    (s.auth == "password" ? p.password : p.passphrase) = std::move(*secret);
  }
  return p;
}

}  // namespace corvella::config
