/*
 * Listens on the loopback address for a pane's forwards and ties each accepted client to an SSH
 * channel. start_forwards spawns one run() per forward; run() binds, reports the outcome to the
 * pane and spawns a carry() per client, which opens the channel and hands both ends to
 * splice_channel. The coroutines of one forward share a StopFlag, and setting it is followed by a
 * notify on the owner, so that waiting splices look at it.
 */
#include "ssh/forwards.hpp"

#include "ssh/channel.hpp"
#include "ssh/splice.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace corvella::ssh {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

class LocalForward : public ForwardTask, public std::enable_shared_from_this<LocalForward> {
 public:
  LocalForward(std::shared_ptr<panes::OutputRoad> road, std::string session_id, SharedConnection connection,
               config::Forward forward)
      : road_(std::move(road)),
        session_id_(std::move(session_id)),
        connection_(std::move(connection)),
        forward_(std::move(forward)),
        acceptor_(connection_->owner()->executor()),
        stop_(std::make_shared<StopFlag>()) {}

  // Closing the acceptor ends the pending accept in run() with an error; as the flag is set first,
  // run() leaves without writing a "closed" line.
  void cancel() override {
    stop_->stopped = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    connection_->owner()->notify();  // splices wake and see the flag
  }

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    const auto owner = connection_->owner();
    boost::system::error_code ec;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), forward_.local_port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    // Each step runs only if the one before it succeeded, so ec still holds the first failure,
    // such as a port already in use. Only this forward ends.
    if (ec) {
      status(fmt::format("[forward] localhost:{} FAILED: {}", forward_.local_port, ec.message()));
      co_return;
    }
    status(fmt::format("[forward] localhost:{} \u2192 {}:{}", forward_.local_port, forward_.remote_host,
                       forward_.remote_port));
    for (;;) {
      auto [err, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (stop_->stopped || owner->stopping()) break;
      if (err) {
        status(fmt::format("[forward] localhost:{} closed: {}", forward_.local_port, err.message()));
        // A failed accept ends the whole forward, including connections already carried, because
        // they watch the same flag.
        stop_->stopped = true;
        owner->notify();
        break;
      }
      owner->spawn(carry(std::move(socket)));
    }
  }

 private:
  void status(const std::string& message) { road_->emit_pane_output(session_id_, grey_status_line(message)); }

  // One accepted connection: refused or failed opens just close it.
  asio::awaitable<void> carry(tcp::socket socket) {
    auto self = shared_from_this();
    SharedConnection connection = connection_;
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) co_return;
    auto channel = co_await open_direct_tcpip(connection->owner(), forward_.remote_host, forward_.remote_port,
                                              peer.address().to_string(), peer.port());
    // The forward may have been cancelled while the channel was being opened, so the flag is read
    // again.
    if (!channel || stop_->stopped) co_return;
    socket.non_blocking(true, ec);
    // After release() the socket no longer closes the descriptor; `local` takes over that duty.
    const int fd = socket.release(ec);
    if (ec) co_return;
    asio::posix::stream_descriptor local(connection->owner()->executor(), fd);
    co_await splice_channel(std::move(*channel), std::move(local), kForwardBuffer, stop_);
  }

  std::shared_ptr<panes::OutputRoad> road_;
  std::string session_id_;
  SharedConnection connection_;
  config::Forward forward_;
  tcp::acceptor acceptor_;
  std::shared_ptr<StopFlag> stop_;
};

}  // namespace

std::string grey_status_line(std::string_view message) {
  return fmt::format("\x1b[90m{}\x1b[0m\r\n", message);
}

std::vector<std::shared_ptr<ForwardTask>> start_forwards(std::shared_ptr<panes::OutputRoad> road,
                                                         const std::string& session_id,
                                                         const SharedConnection& connection,
                                                         const std::vector<config::Forward>& forwards) {
  std::vector<std::shared_ptr<ForwardTask>> tasks;
  for (const config::Forward& f : forwards) {
    auto task = std::make_shared<LocalForward>(road, session_id, connection, f);
    connection->owner()->spawn(task->run());
    // The returned list keeps the task alive until run() first executes and takes its own shared
    // pointer.
    tasks.push_back(task);
  }
  return tasks;
}

}  // namespace corvella::ssh
