#pragma once
// Sign-in of one hop, right after its handshake and host-key check: one
// method per hop, chosen by `auth` ("password", with its keyboard-
// interactive second step; "key"; "agent"). Nothing is stored or logged.

#include "config/connect_params.hpp"
#include "ssh/key_path.hpp"
#include "ssh/session_owner.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

namespace corvella::ssh {

inline constexpr int kMaxKbdintRounds = 5;

struct AuthOptions {
  KeyPathRoots key_roots;  // where relative key paths are looked for
};

// On the owner's strand. Answers nothing on success, else one of the
// sign-in error texts ("authentication failed (password)", ...).
boost::asio::awaitable<std::expected<void, std::string>> ssh_authenticate(SessionOwner& owner,
                                                                          const config::ConnectParams& params,
                                                                          const AuthOptions& options);

// The agent method: every plain key of the agent at $SSH_AUTH_SOCK in turn.
boost::asio::awaitable<std::expected<void, std::string>> ssh_agent_auth(SessionOwner& owner, const std::string& user);

}  // namespace corvella::ssh
