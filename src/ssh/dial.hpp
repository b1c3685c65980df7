#pragma once
// Turning connection parameters into a signed-in connection: each hop is
// resolved and connected in Asio (a direct hop) or carried by a
// direct-tcpip channel of the previous hop over a socketpair (a tunnelled
// hop), then handshaken and host-key checked before any sign-in, then
// signed in. A direct hop's lookup, TCP connect and handshake share one
// limit; the whole dial has another, after which every session it opened
// is dropped.

#include "config/connect_params.hpp"
#include "ssh/authenticate.hpp"
#include "ssh/connection.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvella::ssh {

inline constexpr std::size_t kMaxJumpHops = 16;
inline constexpr std::string_view kJumpFailPrefix = "JUMP_FAIL:";
inline constexpr std::string_view kHostKeyChangedPrefix = "HOST_KEY_CHANGED:";
inline constexpr std::string_view kHostKeyUnknownPrefix = "HOST_KEY_UNKNOWN:";

using JumpParamsLookup = std::function<std::expected<config::ConnectParams, std::string>(std::string_view)>;

struct DialOptions {
  boost::asio::any_io_executor pool;  // owners' strands are made on it
  std::filesystem::path known_hosts;
  JumpParamsLookup jump_params;  // a saved server's parameters, with its secret
  AuthOptions auth;
  std::chrono::milliseconds direct_limit{15000};
  std::chrono::milliseconds total_limit{60000};
  Liveness liveness;
};

// The program's own known_hosts, saved servers and key folders.
DialOptions default_dial_options(boost::asio::any_io_executor pool);

// The owners a dial has started, so that abandoning it stops them all.
class DialScope {
 public:
  void add(const std::shared_ptr<SessionOwner>& owner);
  void cancel();

 private:
  std::mutex mu_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<SessionOwner>> owners_;
};

// One hop (and, through `jumpServerId`, the hops before it). `jump_chain`
// holds the jump ids this dial has used.
boost::asio::awaitable<std::expected<SharedConnection, std::string>> ssh_dial(
    const config::ConnectParams& params, std::vector<std::string>& jump_chain, const DialOptions& options,
    std::shared_ptr<DialScope> scope);

// The entry every feature calls: `ssh_dial` under the total limit
// ("connection timed out (60s)").
boost::asio::awaitable<std::expected<SharedConnection, std::string>> open_ssh_connection(
    const config::ConnectParams& params, const DialOptions& options);

}  // namespace corvella::ssh
