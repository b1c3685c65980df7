#pragma once
// Making an invite on the host: the one-time key, the routes the other PC
// may take (this PC's LAN server, the mailbox on the lead tab's server),
// the inviting link record, and the code that carries it all.

#include "peer/peer_state.hpp"
#include "peer/transport/mbox_commands.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

struct InviteArgs {
  std::string serverId;  // empty: a local lead tab, no mailbox
  std::string leadSid;
  std::optional<std::string> address;  // how the other PC reaches the server, when not its saved host
  bool mouse = false;
};

// The host-key prints the program's known_hosts holds for host:port, in
// file order, each once; lines read "host:port:algorithm print".
std::vector<std::string> server_host_fps_in(std::string_view known_hosts, std::string_view host, std::uint16_t port);
std::vector<std::string> server_host_fps(std::string_view host, std::uint16_t port);

// The whole command: the answer record, or the error text.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> peer_invite_body(
    std::shared_ptr<PeerState> state, MailboxServers servers, InviteArgs args);

}  // namespace corvella::peer
