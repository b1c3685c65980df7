#pragma once
// Testing a connection with values as the user typed them: connect, sign
// in, hang up, and tell how long it took. Nothing is opened or saved.

#include "config/connect_params.hpp"
#include "ssh/dial.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvella::ssh {

struct ProbeParams {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth;
  std::optional<std::string> server_id;
  std::optional<std::string> secret;
  std::optional<std::string> key_path;
  std::optional<std::string> jump;
};

// The `p` object: host, port, user and auth required; the rest optional.
std::expected<ProbeParams, std::string> probe_params_from_json(const boost::json::value& v);

// The connection values of a probe: "host and user are required" for a
// blank host or user (before any secret is looked up); a typed secret wins,
// else the stored one of `serverId`.
std::expected<config::ConnectParams, std::string> probe_connect_params(const ProbeParams& p,
                                                                       const config::SecretLookup& secrets);

// The milliseconds connecting and signing in took, or the dial's error text.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> ssh_probe(
    const ProbeParams& p, const config::SecretLookup& secrets, const DialOptions& dial);

}  // namespace corvella::ssh
