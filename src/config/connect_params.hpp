#pragma once
// The parameters of one SSH connection, and how a saved server's id turns
// into them (with its stored password or key passphrase filled in).

#include "common/strict_read.hpp"
#include "config/server.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvella::config {

struct ConnectParams {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth;
  std::optional<std::string> password;
  std::optional<std::string> passphrase;
  std::optional<std::string> key_path;
  std::optional<std::string> server_id;
  std::string term{kDefaultTerm};
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<std::string> cwd;
  std::vector<EnvVar> env;
  std::optional<std::string> startup;
  std::vector<Forward> forwards;
  std::optional<std::string> jump_server_id;
  bool apply_dral_preset = false;
  bool shell_integration = false;
  bool operator==(const ConnectParams&) const = default;
};

// A JSON object (the `params` of `ssh_connect`): `host`, `user` and `auth`
// required (the first missing of them is named), the rest with defaults.
strict::Read<ConnectParams> read_connect_params(const strict::Node& n);
std::expected<ConnectParams, std::string> connect_params_from_json(const boost::json::value& v);

// Looks a secret up by account (keyring_get by default; tests pass a fake).
using SecretLookup = std::function<std::expected<std::optional<std::string>, std::string>(std::string_view)>;

// The plain connection parameters of the saved server `id`: read from the
// store file without the lock; "server not found" when no entry has it; the
// secret fetched only for auth "password" and "key". Blocking.
std::expected<ConnectParams, std::string> server_connect_params(std::string_view id);
std::expected<ConnectParams, std::string> server_connect_params(std::string_view id, const SecretLookup& lookup);

}  // namespace corvella::config
