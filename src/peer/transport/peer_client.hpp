#pragma once
// Dialling the other PC of a link, or the shared server of its mailbox, as
// a guest: the server must show one of the host-key prints the link already
// knows, and the login uses a key that belongs to the link.

#include "peer/records.hpp"
#include "ssh/connection.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

// The login name a LAN dial sends; the LAN server does not look at it.
inline constexpr std::string_view kLanUser = "corvella";

struct PeerDial {
  std::string address;
  std::uint16_t port = 0;
  std::string user;
  std::string key_text;  // OpenSSH private-key text, unencrypted
  std::vector<std::string> prints;  // "SHA256:..." host-key prints, one must match
};

// The connect, the handshake and the host-key check share this limit;
// the login after it has none of its own.
inline constexpr std::chrono::milliseconds kPeerDialLimit{20000};
inline constexpr std::chrono::milliseconds kLanProbeLimit{4000};

// True when one of `prints`, white space trimmed from both ends, is
// exactly `fingerprint`.
bool pinned_print_matches(std::string_view fingerprint, const std::vector<std::string>& prints);

// Whether anything accepts a TCP connection at address:port within
// `limit`; the connection is closed at once. A cheap look before a dial.
boost::asio::awaitable<bool> tcp_reachable(std::string address, std::uint16_t port, std::chrono::milliseconds limit);
// The same look, telling why it failed: kNoTcpAnswer when the limit passed
// first, else the system's words; none when something answered.
inline constexpr std::string_view kNoTcpAnswer = "no answer";
boost::asio::awaitable<std::optional<std::string>> tcp_probe(std::string address, std::uint16_t port,
                                                             std::chrono::milliseconds limit);

// A signed-in connection, or a peer.err text: unreachable (the limit
// passed first), connectFail, hostKeyChanged, keyUnreadable, authError,
// keyRefused. No connection outlives a failed dial.
boost::asio::awaitable<std::expected<ssh::SharedConnection, std::string>> peer_ssh_connect(
    boost::asio::any_io_executor pool, PeerDial dial, std::chrono::milliseconds limit = kPeerDialLimit);

// Whether the link's host answers on its LAN address within the probe
// limit, logging in with the link's key; the connection is closed at once.
boost::asio::awaitable<bool> peer_ssh_connect_timed(boost::asio::any_io_executor pool, LinkCfg cfg,
                                                    std::chrono::milliseconds limit = kLanProbeLimit);

}  // namespace corvella::peer
