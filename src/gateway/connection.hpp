#pragma once
// The task of one accepted connection, and the answer of a connection
// beyond the limit.

#include "gateway/service.hpp"
#include "gateway/stop_signal.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace corvella::gateway {

boost::asio::awaitable<void> gateway_request(boost::asio::ip::tcp::socket sock,
                                             std::shared_ptr<GatewayApp> app, std::shared_ptr<StopCore> stop,
                                             common::ConnectionPlaces::Place place,
                                             std::shared_ptr<boost::asio::steady_timer> deadline,
                                             std::shared_ptr<Slots> request_slots);

// 503 "too many connections at once" (a client over its share); reads nothing.
boost::asio::awaitable<void> gateway_accept_limit(boost::asio::ip::tcp::socket sock);

}  // namespace corvella::gateway
