#pragma once
// Every reply of the gateway, success or error: a complete HTTP/1.1
// response with a compact JSON body whose keys are sorted, then the sending
// side is shut down. There is no keep-alive: one request per connection.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvella::gateway {

// A failure of the gateway's own (head, body, limits). Status 0 closes the
// connection with nothing written.
struct GatewayError {
  std::uint16_t status = 0;
  std::string message;
  std::string type;
};

// What a route answers.
struct RouteReply {
  std::uint16_t status = 200;
  boost::json::value body;
};

std::string_view reason_phrase(std::uint16_t status);

// {"error": {"message", "type"}}.
boost::json::value gateway_error_json(std::string_view message, std::string_view type);
RouteReply error_reply(std::uint16_t status, std::string_view message, std::string_view type);

// The whole response, head and body, byte for byte.
std::string response_bytes(std::uint16_t status, const boost::json::value& body, bool no_retry);

// Writes the response and shuts the sending side down; failures are the
// client's to notice as a cut reply.
boost::asio::awaitable<void> gateway_write_response(boost::asio::ip::tcp::socket& sock, std::uint16_t status,
                                                    const boost::json::value& body, bool no_retry);

// Closes after dropping what the client sent that was never read.
void close_quietly(boost::asio::ip::tcp::socket& sock);

// How long a refused request's remaining bytes are read and dropped
// before its connection closes.
inline constexpr std::chrono::seconds kRefusedLinger{10};

// An error of the gateway's own, never with "x-should-retry"; status 0
// writes nothing. The connection is closed afterwards, once the client has
// stopped sending (or kRefusedLinger has passed).
boost::asio::awaitable<void> gateway_send_reply(boost::asio::ip::tcp::socket& sock, const GatewayError& err);

}  // namespace corvella::gateway
