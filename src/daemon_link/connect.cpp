/*
 * Opens the daemon's local socket, starts the two tasks that serve it and waits for the greeting
 * before handing out a client. A failure before the tasks start gives no_socket, while silence or
 * another protocol version gives refused; DaemonLink starts the daemon only after the first.
 * Reader, writer and client share one ClientCore.
 */
#include "daemon_link/connect.hpp"

#include "daemon_link/daemon_pane.hpp"
#include "daemon_link/proto/frame.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unix_socket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace corvella::daemon_link {

namespace asio = boost::asio;
using asio::local::stream_protocol;

asio::awaitable<ConnectResult> connect_daemon(const panes::PaneRuntime& rt, const LinkLimits& limits) {
  auto path = platform::socket_path(kDaemonSocket);
  if (!path) co_return ConnectResult{ConnectOutcome::no_socket, nullptr};
  // Connecting to a local socket does not wait: it is served or refused.
  auto fd = platform::connect_unix(*path);
  if (!fd) co_return ConnectResult{ConnectOutcome::no_socket, nullptr};
  // Reading and writing use one descriptor each, so a pending read never
  // holds up a write.
  platform::UniqueFd write_fd(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  if (!write_fd) co_return ConnectResult{ConnectOutcome::no_socket, nullptr};
  boost::system::error_code ec;
  stream_protocol::socket reading(rt.io);
  stream_protocol::socket writing(rt.io);
  reading.assign(stream_protocol(), fd->get(), ec);
  if (ec) co_return ConnectResult{ConnectOutcome::no_socket, nullptr};
  // The socket owns the descriptor only once assign has succeeded, so the UniqueFd lets go here
  // and no sooner; on the error path it still closes it.
  fd->release();
  writing.assign(stream_protocol(), write_fd.get(), ec);
  if (ec) co_return ConnectResult{ConnectOutcome::no_socket, nullptr};
  write_fd.release();

  auto core = std::make_shared<ClientCore>(rt, std::move(reading), std::move(writing));
  common::AnswerSlot<std::uint32_t> hello(rt.io);
  {
    std::lock_guard lock(core->waiters_mu);
    // Set before the reader starts, so that a quick answer finds its waiter.
    core->hello_waiter = hello;
  }
  asio::co_spawn(rt.io, daemon_writer_loop(core), asio::detached);
  asio::co_spawn(rt.io, daemon_reader_loop(core), asio::detached);

  auto client = std::make_shared<DaemonClient>(core);
  client->send_op("", op::Hello{kProtocolVersion});
  auto withdraw = [&core = *core] {
    std::lock_guard lock(core.waiters_mu);
    const bool waiting = core.hello_waiter.has_value();
    core.hello_waiter.reset();
    return waiting;
  };
  const auto version = co_await hello.wait_for(limits.hello, withdraw);
  // Returning here drops the only reference to the client; its destructor closes the queue, and
  // the writer then sends what is left and shuts its side.
  if (!version || *version != kProtocolVersion) co_return ConnectResult{ConnectOutcome::refused, nullptr};
  start_stall_watch(client, limits);
  co_return ConnectResult{ConnectOutcome::connected, std::move(client)};
}

}  // namespace corvella::daemon_link
