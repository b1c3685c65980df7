#pragma once
// This PC's LAN server for the links it hosts: an SSH server on every
// interface that serves only private, loopback and link-local addresses,
// lets in only the key of a link (or the one-time key of an open invite),
// and carries each link's letters over one session channel.

#include "peer/peer_state.hpp"
#include "peer/transport/lan_lines.hpp"
#include "ssh/channel.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::peer {

inline constexpr std::uint16_t kLanPort = 47321;

// Which link a connection logged in for.
struct LanLogin {
  std::string link_id;
  bool via_invite = false;  // with an open invite's one-time key
};

// The link whose key `offered_base64` is: a host link's open invite
// (no join ask yet, until an hour past its end) or a linked guest's key.
std::optional<LanLogin> lan_auth_publickey(PeerState& state, std::string_view offered_base64,
                                           std::uint64_t now_seconds);

// Whether the channel of a login may carry letters now.
bool lan_channel_allowed(PeerState& state, const LanLogin& login);

// Private (10/8, 172.16/12, 192.168/16), loopback and link-local peers only.
bool lan_peer_allowed(const boost::asio::ip::address_v4& address);

struct LanSettings {
  std::string bind_address = "0.0.0.0";
  std::uint16_t port = kLanPort;  // when it cannot be had, any free port
  std::chrono::milliseconds refuse_delay{500};
  // Not logged in by then: closed. Waiting, in all and from one computer
  // (by its address): one over its share is closed at once; with all
  // places taken, the oldest waiting of the computer holding most is.
  std::chrono::milliseconds login_limit{30000};
  std::size_t max_waiting = 32;
  std::size_t max_waiting_per_computer = 8;
  LanTimings lines;
};

class LanServer : public std::enable_shared_from_this<LanServer> {
 public:
  static std::shared_ptr<LanServer> create(boost::asio::any_io_executor pool, LanSettings settings = {});
  ~LanServer();
  LanServer(const LanServer&) = delete;
  LanServer& operator=(const LanServer&) = delete;

  // Starts the server unless it runs; overlapping calls start one. A
  // failed start is silent and the next call tries again.
  boost::asio::awaitable<void> listen(std::shared_ptr<PeerState> state);
  // Closes the listener and every connection (the program's end).
  void stop();

  struct Impl;

 private:
  explicit LanServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The host's side of one accepted channel of a link: takes over the link's
// LAN slot, carries letters until the channel ends or a newer one takes
// over, then gives the link back to its main road.
boost::asio::awaitable<void> lan_link_loop(std::shared_ptr<PeerState> state, std::string link_id,
                                           ssh::Channel channel, LanTimings timings = {});

}  // namespace corvella::peer
