#include "ssh/probe.hpp"

#include "common/strict_read.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace corvella::ssh {

namespace {

using strict::assign;
using strict::Node;

constexpr std::array<std::string_view, 8> kKeys = {"host",     "port",   "user",    "auth",
                                                   "serverId", "secret", "keyPath", "jump"};

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
  if (v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

std::expected<ProbeParams, std::string> probe_params_from_json(const boost::json::value& v) {
  ProbeParams p;
  const Node n = Node::of_json(v);
  auto seen = strict::read_fields(
      n, "struct ProbeParams", [](std::string_view k) { return strict::match_key(kKeys, k); },
      [&](std::size_t i, const Node& f) -> strict::Read<void> {
        switch (i) {
          case 0:
            return assign(p.host, strict::read_string(f));
          case 1:
            return assign(p.port, strict::read_u16(f));
          case 2:
            return assign(p.user, strict::read_string(f));
          case 3:
            return assign(p.auth, strict::read_string(f));
          case 4:
            return assign(p.server_id, strict::read_opt_string(f));
          case 5:
            return assign(p.secret, strict::read_opt_string(f));
          case 6:
            return assign(p.key_path, strict::read_opt_string(f));
          default:
            return assign(p.jump, strict::read_opt_string(f));
        }
      });
  if (!seen) return std::unexpected(seen.error().text());
  for (std::size_t required : {0u, 1u, 2u, 3u})
    if (!seen->test(required)) return std::unexpected(strict::missing_field(n, kKeys[required]).text());
  return p;
}

std::expected<config::ConnectParams, std::string> probe_connect_params(const ProbeParams& p,
                                                                       const config::SecretLookup& secrets) {
  const std::string host(common::trim_white_space(p.host));
  const std::string user(common::trim_white_space(p.user));
  if (host.empty() || user.empty()) return std::unexpected(std::string("host and user are required"));
  std::optional<std::string> secret = non_empty(p.secret);
  if (!secret && non_empty(p.server_id)) {
    auto stored = secrets(*p.server_id);
    if (!stored) return std::unexpected(stored.error());
    secret = *stored;
  }
  config::ConnectParams c;
  c.host = host;
  c.port = p.port;
  c.user = user;
  c.auth = p.auth;
  if (p.auth == "password") c.password = secret;
  if (p.auth == "key") c.passphrase = secret;
  if (p.key_path && !common::trim_white_space(*p.key_path).empty()) c.key_path = p.key_path;
  c.server_id = non_empty(p.server_id);
  c.jump_server_id = non_empty(p.jump);
  return c;
}

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> ssh_probe(
    const ProbeParams& p, const config::SecretLookup& secrets, const DialOptions& dial) {
  auto params = probe_connect_params(p, secrets);
  if (!params) co_return std::unexpected(params.error());
  const auto start = std::chrono::steady_clock::now();
  auto connection = co_await open_ssh_connection(*params, dial);
  if (!connection) co_return std::unexpected(connection.error());
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Dropping the last reference hangs up; nothing was opened on it.
  connection->reset();
  co_return static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
}

}  // namespace corvella::ssh
