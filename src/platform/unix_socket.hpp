#pragma once
// Unix domain sockets between this user's own processes: the Linux form of
// the named pipes the programs talk over. Every connection is checked to
// come from (or lead to) a process of the same user.

#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace corvella::platform {

// The user id of the process at the other end of a connected socket.
std::expected<uid_t, std::string> peer_uid(int fd);

// The process and user at the other end of a connected socket, as the
// kernel recorded them when it connected.
struct PeerCredentials {
  pid_t pid;
  uid_t uid;
};
std::expected<PeerCredentials, std::string> peer_credentials(int fd);

// Connects to the socket at `path` and checks that its owner is this user.
std::expected<UniqueFd, std::string> connect_unix(const std::filesystem::path& path);

// Accepts one pending connection (non-blocking listener: an empty fd when
// none waits) and refuses it when the peer is another user.
std::expected<UniqueFd, std::string> accept_same_user(int listener);

// We now serve the socket name.
struct Serving {
  UniqueFd listener;  // non-blocking, close-on-exec
};
// A live process of ours serves it already.
struct Occupied {
  UniqueFd connection;
};

// Takes the socket name at `path` or reaches the process that holds it.
// Runs under an exclusive flock on "<path>.lock", so two starts racing for
// the name cannot both win; a leftover socket file is unlinked only after a
// connect to it was refused, never while its owner still answers.
std::expected<std::variant<Serving, Occupied>, std::string> claim_socket(const std::filesystem::path& path);

}  // namespace corvella::platform
