#include "gateway/http_reply.hpp"

#include "common/sorted_json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <array>

namespace corvella::gateway {

namespace asio = boost::asio;
namespace bj = boost::json;
using namespace asio::experimental::awaitable_operators;

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

bj::value gateway_error_json(std::string_view message, std::string_view type) {
  return bj::object{{"error", bj::object{{"message", message}, {"type", type}}}};
}

RouteReply error_reply(std::uint16_t status, std::string_view message, std::string_view type) {
  return RouteReply{status, gateway_error_json(message, type)};
}

std::string response_bytes(std::uint16_t status, const bj::value& body, bool no_retry) {
  std::string text;
  try {
    text = json::to_sorted_string(body);
  } catch (const std::exception&) {
    text = "{}";  // a body that cannot be written still gets a well-formed reply
  }
  std::string out;
  out.reserve(256 + text.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(text.size());
  out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  if (status == 401) out += "WWW-Authenticate: Bearer\r\n";
  if (no_retry) out += "x-should-retry: false\r\n";
  out += "Connection: close\r\n\r\n";
  out += text;
  return out;
}

asio::awaitable<void> gateway_write_response(asio::ip::tcp::socket& sock, std::uint16_t status,
                                             const bj::value& body, bool no_retry) {
  const std::string bytes = response_bytes(status, body, no_retry);
  co_await asio::async_write(sock, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  sock.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void close_quietly(asio::ip::tcp::socket& sock) {
  // Bytes the request sent that nobody read would make the close a reset,
  // and a reset can cost the client the reply it has not read yet.
  boost::system::error_code ec;
  std::array<char, 4096> sink{};
  for (std::size_t left = sock.available(ec); !ec && left > 0; left = sock.available(ec))
    if (sock.read_some(asio::buffer(sink.data(), std::min(left, sink.size())), ec) == 0) break;
  sock.close(ec);
}

namespace {

asio::awaitable<void> drain(asio::ip::tcp::socket& sock) {
  std::array<char, 16384> sink{};
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return;
  }
}

asio::awaitable<void> wait(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> gateway_send_reply(asio::ip::tcp::socket& sock, const GatewayError& err) {
  if (err.status != 0) {
    const bj::value body = gateway_error_json(err.message, err.type);
    co_await gateway_write_response(sock, err.status, body, false);
    // A refused request may still be on its way in (a body over the
    // bound): closing now would reset the connection under the client,
    // which then reads a broken pipe instead of the answer. The answer is
    // sent whole, then what still comes is read and let go until the
    // client closes, for a bounded while.
    boost::system::error_code ec;
    sock.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (!ec) {
      asio::steady_timer limit(sock.get_executor(), kRefusedLinger);
      co_await (drain(sock) || wait(limit));
    }
  }
  close_quietly(sock);
}

}  // namespace corvella::gateway
