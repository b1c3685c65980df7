/*
 * Signs one libssh session in with a single method, picked by the text in `params.auth`. The user
 * name is set on the session first, and the password and key methods then pass a null name so that
 * libssh takes it from there. Both send their libssh calls through the owner's drive, which
 * repeats a call that answers SSH_AUTH_AGAIN; an empty result from it means that the connection
 * was closed. A refusal by the server and an error of the session give different texts.
 */
#include "ssh/authenticate.hpp"

#include "ssh/channel.hpp"
#include "ssh/private_key.hpp"

#include <fmt/format.h>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

using AuthResult = std::expected<void, std::string>;

// Reads the session's latest error, so call it before another libssh call on the same session can
// replace that text.
std::unexpected<std::string> auth_error(SessionOwner& owner) {
  return std::unexpected(fmt::format("auth error: {}", session_error(owner.session())));
}

std::unexpected<std::string> stopped() { return std::unexpected(fmt::format("auth error: {}", kConnectionClosed)); }

asio::awaitable<AuthResult> password_auth(SessionOwner& owner, const config::ConnectParams& params) {
  // A missing password is tried as an empty one. The copy lives in the coroutine's frame, so the
  // pointer given to libssh stays valid while the coroutine is suspended.
  const std::string password = params.password.value_or(std::string());
  ssh_session s = owner.session();
  auto rc = co_await owner.drive([&] { return ssh_userauth_password(s, nullptr, password.c_str()); },
                                 SSH_AUTH_AGAIN);
  if (!rc) co_return stopped();
  if (*rc == SSH_AUTH_ERROR) co_return auth_error(owner);
  if (*rc == SSH_AUTH_SUCCESS) co_return AuthResult{};

  // Refused (whatever the server lists next): the same password through
  // keyboard-interactive, answering at most five rounds of prompts.
  rc = co_await owner.drive([&] { return ssh_userauth_kbdint(s, nullptr, ""); }, SSH_AUTH_AGAIN);
  for (int rounds = 0;; ++rounds) {
    if (!rc) co_return stopped();
    if (*rc == SSH_AUTH_ERROR) co_return auth_error(owner);
    if (rounds >= kMaxKbdintRounds) break;
    if (*rc == SSH_AUTH_SUCCESS) co_return AuthResult{};
    // Only SSH_AUTH_INFO brings prompts to answer; a denial or a partial success ends here with
    // the failure text below.
    if (*rc != SSH_AUTH_INFO) break;
    // A server may send a round with no prompts: the loop then sets nothing, and the next call
    // still has to be made to go on.
    const int prompts = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < prompts; ++i) {
      char echo = 0;
      ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
      // Echoed prompts ask for something other than the password.
      ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), echo ? "" : password.c_str());
    }
    // The same call that began the exchange now sends the answers set above and fetches the
    // server's next step.
    rc = co_await owner.drive([&] { return ssh_userauth_kbdint(s, nullptr, ""); }, SSH_AUTH_AGAIN);
  }
  co_return std::unexpected(std::string("authentication failed (password)"));
}

asio::awaitable<AuthResult> key_auth(SessionOwner& owner, const config::ConnectParams& params,
                                     const AuthOptions& options) {
  if (!params.key_path) co_return std::unexpected(std::string("keyPath is required for key auth"));
  const auto path = resolve_key_path(*params.key_path, options.key_roots);
  // The key is loaded before anything is offered to the server, so a bad path or passphrase ends
  // the sign-in here. `key` must outlive the drive below, which borrows its pointer on every
  // repeat.
  auto key = load_private_key(path, params.passphrase);
  if (!key) co_return std::unexpected(fmt::format("failed to load key {}: {}", path.string(), key.error()));
  ssh_session s = owner.session();
  // libssh picks the RSA signature (rsa-sha2-512, rsa-sha2-256) from the
  // server's server-sig-algs.
  auto rc = co_await owner.drive([&] { return ssh_userauth_publickey(s, nullptr, key->get()); }, SSH_AUTH_AGAIN);
  if (!rc) co_return stopped();
  if (*rc == SSH_AUTH_ERROR) co_return auth_error(owner);
  if (*rc == SSH_AUTH_SUCCESS) co_return AuthResult{};
  co_return std::unexpected(std::string("authentication failed (key)"));
}

}  // namespace

asio::awaitable<AuthResult> ssh_authenticate(SessionOwner& owner, const config::ConnectParams& params,
                                             const AuthOptions& options) {
  ssh_options_set(owner.session(), SSH_OPTIONS_USER, params.user.c_str());
  if (params.auth == "password") co_return co_await password_auth(owner, params);
  if (params.auth == "key") co_return co_await key_auth(owner, params, options);
  if (params.auth == "agent") co_return co_await ssh_agent_auth(owner, params.user);
  // The comparisons are exact, so "Password" with a capital ends here too.
  co_return std::unexpected(fmt::format("unsupported auth method: {}", params.auth));
}

}  // namespace corvella::ssh
