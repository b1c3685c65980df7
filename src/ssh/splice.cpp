#include "ssh/splice.hpp"

#include "ssh/wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace corvella::ssh {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

asio::awaitable<void> splice_channel(Channel channel, Descriptor socket, std::size_t buffer_size,
                                     std::shared_ptr<StopFlag> stop) {
  SessionOwner& owner = channel.owner();
  const int fd = socket.native_handle();
  ssh_channel ch = channel.get();
  std::string to_socket;   // read from the channel, not yet written out
  std::string to_channel;  // read from the socket, not yet sent
  std::string buf(buffer_size, '\0');
  bool channel_ended = false, socket_ended = false;
  bool failed = false;
  unsigned busy = 0;

  while (!failed && !owner.ended() && !(stop && stop->stopped)) {
    bool progress = false;
    bool socket_blocked_read = false, socket_blocked_write = false;
    const std::uint64_t seen = owner.packets_in();

    // Channel to socket; nothing more is read from the channel until the
    // socket took the last piece, so a slow reader holds the server back.
    if (!channel_ended && to_socket.empty()) {
      const int n = ssh_channel_read_nonblocking(ch, buf.data(), static_cast<std::uint32_t>(buf.size()), 0);
      owner.after_call();
      if (n > 0) {
        to_socket.assign(buf.data(), static_cast<std::size_t>(n));
        progress = true;
      } else if (n == SSH_EOF || (n == 0 && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)))) {
        channel_ended = true;
        progress = true;
        // Half-close: the local side still may send; "not connected" means
        // it already went away, which ends this direction just the same.
        ::shutdown(fd, SHUT_WR);
      } else if (n < 0) {
        failed = true;
        break;
      }
    }
    if (!to_socket.empty()) {
      const ssize_t put = ::send(fd, to_socket.data(), to_socket.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) {
        to_socket.erase(0, static_cast<std::size_t>(put));
        progress = true;
      } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        socket_blocked_write = true;
      } else {
        failed = true;  // a write that takes nothing is a failure too
        break;
      }
    }

    // Socket to channel.
    if (!socket_ended && to_channel.empty()) {
      const ssize_t got = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (got > 0) {
        to_channel.assign(buf.data(), static_cast<std::size_t>(got));
        progress = true;
      } else if (got == 0) {
        socket_ended = true;
        progress = true;
        ssh_channel_send_eof(ch);
        owner.after_call();
        owner.kick();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        socket_blocked_read = true;
      } else {
        failed = true;
        break;
      }
    }
    if (!to_channel.empty()) {
      if (!ssh_channel_is_open(ch)) {
        failed = true;
        break;
      }
      const int put = ssh_channel_write(ch, to_channel.data(), static_cast<std::uint32_t>(to_channel.size()));
      owner.after_call();
      owner.kick();
      if (put < 0) {
        failed = true;
        break;
      }
      if (put > 0) {
        to_channel.erase(0, static_cast<std::size_t>(put));
        progress = true;
      }
    }

    if (channel_ended && socket_ended && to_socket.empty() && to_channel.empty()) break;
    if (progress) {
      // Let the pump and the owner's other users have their turn now and then.
      if (++busy % 16 == 0) co_await asio::post(owner.executor(), asio::use_awaitable);
      continue;
    }
    // Packets our own calls took in (data, a window adjustment) rang the
    // bell before this loop listened.
    if (owner.packets_in() != seen) continue;
    Wake wake(owner.executor());
    owner.on_activity(wake.callback(0));
    if (socket_blocked_read) socket.async_wait(Descriptor::wait_read, wake.callback(1));
    if (socket_blocked_write) socket.async_wait(Descriptor::wait_write, wake.callback(2));
    co_await wake.wait();
    socket.cancel();
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  channel.reset();
}

}  // namespace corvella::ssh
