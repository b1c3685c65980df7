#pragma once
// A client of the SSH agent protocol over the user's agent socket
// ($SSH_AUTH_SOCK, the Linux form of the OpenSSH agent's named pipe).
// Blocking, one request and answer at a time; every wait also watches a
// cancel descriptor, so a caller that gives up is never left hanging on
// an agent that does not answer.

#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform::agent {

inline constexpr unsigned char kFailure = 5;
inline constexpr unsigned char kRequestIdentities = 11;
inline constexpr unsigned char kIdentitiesAnswer = 12;
inline constexpr unsigned char kSignRequest = 13;
inline constexpr unsigned char kSignResponse = 14;

// Flags of a sign request: the SHA-2 signatures of an RSA key.
inline constexpr std::uint32_t kRsaSha2_256 = 2;
inline constexpr std::uint32_t kRsaSha2_512 = 4;

// Agent messages are at most this long (OpenSSH's own limit).
inline constexpr std::size_t kMaxMessage = 256 * 1024;

struct Identity {
  std::string blob;  // the public key (or certificate) blob
  std::string comment;
  // The key type named at the start of the blob ("ssh-ed25519", ...).
  std::string type() const;
  // An OpenSSH certificate ("...-cert-v01@openssh.com").
  bool is_certificate() const;
};

// Connects to the socket named by $SSH_AUTH_SOCK; the error text says why
// not (unset variable, no such socket, another user's socket).
std::expected<UniqueFd, std::string> connect_agent();

// Reads one framed message (its body, without the length). Errors: the
// socket's, "connection closed", "message too long", "cancelled".
std::expected<std::string, std::string> read_message(int fd, int cancel_fd = -1);
std::expected<void, std::string> write_message(int fd, std::string_view body, int cancel_fd = -1);

// The agent's identities in its order. An answer of another type than the
// identity list counts as an empty list.
std::expected<std::vector<Identity>, std::string> list_identities(int fd, int cancel_fd = -1);

// Builds the list answer of an agent that holds exactly `ids`.
std::string identities_answer(const std::vector<Identity>& ids);

}  // namespace corvella::platform::agent
