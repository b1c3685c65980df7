// One connection, one request: the head under the connection permit and
// its time limit, then the body under a request slot and its own, then the
// route and the reply. The stop signal ends a connection that is still
// reading; a request being routed is finished.

#include "gateway/connection.hpp"

#include "gateway/endpoints.hpp"
#include "gateway/http_head.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvella::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Named, never built as temporaries inside a co_await: g++ 12 frees an
// aggregate temporary's strings from the wrong address there.
const GatewayError kTooSlow{408, "the request took too long to arrive", "timeout"};
const GatewayError kTooManyRequests{503, "too many requests at once", "unavailable"};
const GatewayError kTooManyConnections{503, "too many connections at once", "unavailable"};

struct HeadRead {
  GatewayRequest request;
  std::string rest;  // bytes after the blank line: the body's start
};

// Reads and checks the head. Status 0: the peer closed or the read failed.
asio::awaitable<std::expected<HeadRead, GatewayError>> read_head(tcp::socket& sock,
                                                                 const std::optional<std::string>& token) {
  std::string buf;
  buf.reserve(2048);
  HeadReader reader;
  for (;;) {
    const std::size_t had = buf.size();
    buf.resize(had + kReadChunk);
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf.data() + had, kReadChunk),
                                                 asio::as_tuple(asio::use_awaitable));
    buf.resize(had + n);
    if (ec || n == 0) co_return std::unexpected(GatewayError{});
    auto step = reader.feed(buf);
    if (std::holds_alternative<HeadReader::NeedMore>(step)) continue;
    if (auto* err = std::get_if<GatewayError>(&step)) co_return std::unexpected(std::move(*err));
    auto& done = std::get<HeadReader::Done>(step);
    if (auto ok = check_gateway_request(done.request, token); !ok) co_return std::unexpected(ok.error());
    if (auto len = read_body_length(done.request); !len) co_return std::unexpected(len.error());
    co_return HeadRead{std::move(done.request), buf.substr(done.head_bytes)};
  }
}

// Fills `body` to `length` bytes after what came with the head. False when
// the peer closed or the read failed.
asio::awaitable<bool> read_body(tcp::socket& sock, std::string& body, std::uint64_t length,
                                bool send_continue) {
  if (body.size() >= length) {
    body.resize(length);  // any surplus is dropped
    co_return true;
  }
  if (send_continue)
    co_await asio::async_write(sock, asio::buffer(kContinue), asio::as_tuple(asio::use_awaitable));
  std::size_t have = body.size();
  body.resize(length);
  while (have < length) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(body.data() + have, length - have),
                                                 asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return false;
    have += n;
  }
  co_return true;
}

asio::awaitable<void> until(asio::steady_timer& deadline) {
  co_await deadline.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Routes the request while the hang-up watch reads on the same strand,
// then cancels that read so the reply can be written.
asio::awaitable<void> route_then_stop_watching(RouteEnv& route_env, const GatewayRequest& req,
                                               NoRetryFlag& no_retry, tcp::socket& sock, RouteReply& reply,
                                               bool& finished) {
  reply = co_await gateway_route(route_env, req, no_retry);
  finished = true;
  boost::system::error_code ignored;
  sock.cancel(ignored);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<void> gateway_request(tcp::socket sock, std::shared_ptr<GatewayApp> app,
                                      std::shared_ptr<StopCore> stop, common::ConnectionPlaces::Place place,
                                      std::shared_ptr<asio::steady_timer> deadline,
                                      std::shared_ptr<Slots> request_slots) {
  const auto ex = co_await asio::this_coro::executor;
  // One timer stands for the time limit, the stop signal and room made for
  // a newcomer: each moves it to the past, so a wait that starts later
  // ends at once.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  StopWatch watch(stop, [deadline, stopped, ex] {
    stopped->store(true);
    asio::post(ex, [deadline] { deadline->expires_at(asio::steady_timer::time_point::min()); });
  });
  const std::optional<std::string> token = app->state->token();

  auto phase1 = co_await (read_head(sock, token) || until(*deadline));
  if (!place.start_serving()) co_return;  // its place went to a newcomer
  { const auto done = std::move(place); }  // the head is in: the place is given back
  if (stopped->load()) co_return;
  if (phase1.index() == 1) {
    co_await gateway_send_reply(sock, kTooSlow);
    co_return;
  }
  auto head = std::move(std::get<0>(phase1));
  if (!head) {
    co_await gateway_send_reply(sock, head.error());
    co_return;
  }

  auto request_permit = request_slots->try_take();
  if (!request_permit) {
    co_await gateway_send_reply(sock, kTooManyRequests);
    co_return;
  }
  GatewayRequest& req = head->request;
  deadline->expires_after(app->limits.body_time);
  if (stopped->load()) co_return;
  const std::uint64_t length = read_body_length(req).value_or(0);
  const auto expect = header(req, "expect");
  const bool send_continue =
      head->rest.empty() && length > 0 && expect && ascii_iequals(*expect, "100-continue");
  req.body = std::move(head->rest);
  auto phase2 = co_await (read_body(sock, req.body, length, send_continue) || until(*deadline));
  if (stopped->load()) co_return;
  if (phase2.index() == 1) {
    co_await gateway_send_reply(sock, kTooSlow);
    co_return;
  }
  if (!std::get<0>(phase2)) co_return;  // the peer went before the body was complete

  if (app->count_feature) app->count_feature("gateway_request");
  NoRetryFlag no_retry{false};
  RouteEnv route_env{*app->coord, *app->env, std::make_shared<coord::Requester>()};
  RouteReply reply;
  bool finished = false;
  co_await (route_then_stop_watching(route_env, req, no_retry, sock, reply, finished) &&
            coord::watch_for_hangup(sock, *route_env.requester, finished));
  co_await gateway_write_response(sock, reply.status, reply.body, no_retry.load());
  close_quietly(sock);
}

asio::awaitable<void> gateway_accept_limit(tcp::socket sock) {
  co_await gateway_send_reply(sock, kTooManyConnections);
}

}  // namespace corvella::gateway
