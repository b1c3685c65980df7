#pragma once
// The one owner of a libssh session. A libssh session is not thread-safe,
// so every call on it (handshake, sign-in, every channel of every user)
// runs on this owner's strand, in non-blocking mode; other code posts work
// here and awaits the answer. Once signed in, a pump waits for the socket
// and lets libssh read what arrived; users of channels wait for the pump's
// activity bell and then poll their own channel.
//
// stop() may be called from any thread: it wakes every waiter, every
// coroutine of the owner ends, and the last reference frees the session
// and closes its socket.

#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace corvella::ssh {

// What a job on a connection that has ended (or is being abandoned) answers.
inline constexpr std::string_view kConnectionClosed = "connection closed";

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Keepalive and inactivity: our own timer, since libssh has none for clients.
struct Liveness {
  std::chrono::milliseconds keepalive_interval{30000};
  int keepalive_count = 3;
  std::chrono::milliseconds inactivity{21600LL * 1000};
};

class SessionOwner : public std::enable_shared_from_this<SessionOwner> {
 public:
  using Executor = boost::asio::strand<boost::asio::any_io_executor>;

  // A fresh libssh session configured to read none of the user's SSH
  // files, on a new strand of `pool`. Null when libssh cannot make one.
  static std::shared_ptr<SessionOwner> create(boost::asio::any_io_executor pool);
  ~SessionOwner();
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;

  const Executor& executor() const { return strand_; }
  ssh_session session() const { return session_; }

  // Any thread. Idempotent.
  void stop();
  bool stopping() const { return stopping_.load(); }
  // Readable once stop() ran: blocking helpers (the agent relay) poll it.
  int stop_fd() const { return stop_fd_; }

  // --- strand only ---

  // Takes the connected, non-blocking socket: libssh works on a duplicate
  // of it (SSH_OPTIONS_FD), the owner waits on the original. On success the
  // owner closes the original; on failure the caller still owns `fd`.
  bool adopt_socket(int fd);
  // The same for the server's side of an accepted connection: the session
  // takes `bind`'s host keys and settings.
  bool adopt_accepted_socket(ssh_bind bind, int fd);

  // Calls `step` until it answers something other than `again`, waiting
  // for the socket (or the pump's bell) between calls. nullopt when the
  // deadline passed or the owner stopped first.
  template <typename Step>
  boost::asio::awaitable<std::optional<int>> drive(Step step, int again, Deadline deadline = std::nullopt) {
    for (;;) {
      const int rc = step();
      after_call();
      if (rc != again) co_return rc;
      if (stopping()) co_return std::nullopt;
      if (!co_await wait_io(deadline)) co_return std::nullopt;
    }
  }

  // Waits until something may have changed for libssh's users: data read,
  // the socket writable, stop. False when the deadline passed.
  boost::asio::awaitable<bool> wait_io(Deadline deadline = std::nullopt);
  // Waits for the next ring of the activity bell (or stop).
  boost::asio::awaitable<void> wait_activity();
  // Calls `handler` at the next ring of the bell (or stop).
  template <typename Handler>
  void on_activity(Handler handler) {
    bell_.async_wait(std::move(handler));
  }
  // Rings the bell when libssh took in packets since the last ring; call it
  // after every libssh call that may have read.
  void after_call();
  // Rings the bell: wakes every user waiting for activity (a user that
  // changed what another one waits for).
  void notify() { ring(); }
  // Wakes the pump after a write, so that it waits for the socket to drain
  // as well.
  void kick();

  // Starts the pump and the keepalive once signed in.
  void start_pump(Liveness liveness);
  bool pumping() const { return pumping_; }
  // The session has ended (disconnected, keepalive time-out, stop).
  bool ended() const { return ended_ || stopping(); }

  // Runs `task` on the strand as its own coroutine.
  void spawn(boost::asio::awaitable<void> task);

  std::uint64_t packets_in() const { return packets_.in_packets; }
  std::uint64_t packets_out() const { return packets_.out_packets; }

 private:
  explicit SessionOwner(boost::asio::any_io_executor pool);
  boost::asio::awaitable<void> pump(std::shared_ptr<SessionOwner> self);
  boost::asio::awaitable<void> keepalive(std::shared_ptr<SessionOwner> self, Liveness liveness);
  template <typename Hand>
  bool adopt_with(int fd, Hand hand);
  void ring();
  void end_session();
  // Strand only, with the socket's waits armed.
  void cancel_wait_if_readable();

  Executor strand_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  int stop_fd_ = -1;
  // libssh's own descriptor of the socket, and the socket's identity.
  // Whether libssh closes it depends on how far the session got, so the
  // owner closes it after the session only while that number still names
  // this socket.
  int libssh_fd_ = -1;
  dev_t socket_dev_ = 0;
  ino_t socket_ino_ = 0;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
  boost::asio::steady_timer bell_;
  boost::asio::steady_timer kick_;
  boost::asio::steady_timer keepalive_timer_;
  ssh_counter_struct socket_bytes_{};  // bytes through the socket (unused, libssh wants both)
  ssh_counter_struct packets_{};       // packets in and out: the keepalive's evidence
  std::uint64_t seen_packets_ = 0;
  std::atomic<bool> stopping_{false};
  bool pumping_ = false;
  std::atomic<bool> ended_{false};  // read by holders on other threads
};

}  // namespace corvella::ssh
