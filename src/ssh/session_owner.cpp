#include "ssh/session_owner.hpp"

#include "ssh/wake.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libssh/server.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

constexpr auto kNoTimeout = Clock::time_point::max();
constexpr int kPollRounds = 64;

void init_libssh_once() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace


SessionOwner::SessionOwner(asio::any_io_executor pool)
    : strand_(asio::make_strand(pool)), bell_(strand_, kNoTimeout), kick_(strand_, kNoTimeout), keepalive_timer_(strand_) {}

std::shared_ptr<SessionOwner> SessionOwner::create(asio::any_io_executor pool) {
  init_libssh_once();
  std::shared_ptr<SessionOwner> owner(new SessionOwner(std::move(pool)));
  owner->session_ = ssh_new();
  owner->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!owner->session_ || owner->stop_fd_ < 0) return nullptr;

  ssh_session s = owner->session_;
  // None of the user's own SSH files: no ~/.ssh/config, and known-hosts
  // options pointed away (libssh would otherwise order host-key algorithms
  // by the user's known_hosts).
  const bool no = false;
  const int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // Re-key after 1 GiB either way or after an hour.
  const std::uint64_t rekey_bytes = 1ULL << 30;
  const std::uint32_t rekey_seconds = 3600;  // libssh takes seconds here
  ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
  ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
  ssh_set_counters(s, &owner->socket_bytes_, &owner->packets_);
  ssh_set_blocking(s, 0);
  return owner;
}

SessionOwner::~SessionOwner() {
  // Nothing else holds the owner now, so no coroutine can touch the session.
  if (event_ && session_) ssh_event_remove_session(event_, session_);
  if (event_) ssh_event_free(event_);
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(session_);
    // libssh closes a socket handed to it with SSH_OPTIONS_FD in some
    // states and leaves it open in others. Closing the number blindly could
    // end a descriptor another thread has just been given, so it is closed
    // only while it still names this socket (nobody else can close it now).
    struct stat st {};
    if (libssh_fd_ >= 0 && ::fstat(libssh_fd_, &st) == 0 && st.st_dev == socket_dev_ && st.st_ino == socket_ino_)
      ::close(libssh_fd_);
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void SessionOwner::stop() {
  if (stopping_.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  asio::post(strand_, [self = shared_from_this()] {
    self->ring();
    self->kick_.cancel();
    self->keepalive_timer_.cancel();
    if (self->socket_) self->socket_->cancel();
  });
}

bool SessionOwner::adopt_socket(int fd) {
  return adopt_with(fd, [this](int for_libssh) { return ssh_options_set(session_, SSH_OPTIONS_FD, &for_libssh); });
}

bool SessionOwner::adopt_accepted_socket(ssh_bind bind, int fd) {
  return adopt_with(fd, [this, bind](int for_libssh) {
    const int rc = ssh_bind_accept_fd(bind, session_, for_libssh);
    // Accepting applies the bind's settings, blocking mode included.
    ssh_set_blocking(session_, 0);
    return rc;
  });
}

template <typename Hand>
bool SessionOwner::adopt_with(int fd, Hand hand) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const int for_libssh = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (for_libssh < 0) return false;
  if (hand(for_libssh) != SSH_OK) {
    ::close(for_libssh);
    return false;
  }
  libssh_fd_ = for_libssh;
  socket_dev_ = st.st_dev;
  socket_ino_ = st.st_ino;
  socket_.emplace(strand_, fd);
  return true;
}

void SessionOwner::ring() { bell_.cancel(); }

void SessionOwner::cancel_wait_if_readable() {
  // The reactor reports a socket becoming readable once, to the waits armed
  // at that moment. Bytes that arrived after the last read but before this
  // wait was armed (or that a channel user's libssh call left behind) would
  // never be reported again, and the connection would sit until the next
  // packet (a keepalive, half a minute later). Asked directly, after arming:
  // anything there now ends the wait at once.
  pollfd p{socket_->native_handle(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) socket_->cancel();
}

void SessionOwner::after_call() {
  if (packets_.in_packets != seen_packets_) {
    seen_packets_ = packets_.in_packets;
    ring();
  }
}

void SessionOwner::kick() { kick_.cancel(); }

asio::awaitable<void> SessionOwner::wait_activity() {
  if (stopping()) co_return;
  (void)co_await bell_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<bool> SessionOwner::wait_io(Deadline deadline) {
  if (stopping()) co_return true;
  Wake wake(strand_);
  on_activity(wake.callback(0));
  asio::steady_timer limit(strand_, deadline.value_or(kNoTimeout));
  limit.async_wait(wake.callback(1));
  // Before the pump runs, the waiter watches the socket itself.
  const bool watch_socket = !pumping_ && socket_;
  if (watch_socket) {
    socket_->async_wait(asio::posix::descriptor_base::wait_read, wake.callback(2));
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)
      socket_->async_wait(asio::posix::descriptor_base::wait_write, wake.callback(3));
    cancel_wait_if_readable();
  }
  const int woke = co_await wake.wait();
  limit.cancel();
  if (watch_socket) socket_->cancel();
  co_return woke != 1;
}

void SessionOwner::spawn(asio::awaitable<void> task) {
  asio::co_spawn(strand_, std::move(task), asio::detached);
}

void SessionOwner::start_pump(Liveness liveness) {
  if (pumping_) return;
  event_ = ssh_event_new();
  if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) {
    end_session();
    return;
  }
  pumping_ = true;
  // Each coroutine holds the owner from its creation on (a coroutine's
  // body starts later, when the strand runs it).
  spawn(pump(shared_from_this()));
  spawn(keepalive(shared_from_this(), liveness));
}

void SessionOwner::end_session() {
  ended_ = true;
  ring();
}

asio::awaitable<void> SessionOwner::pump(std::shared_ptr<SessionOwner> self) {
  bool more = false;
  while (!stopping() && !ended_) {
    if (more) {
      // The rounds ran out with bytes possibly still in the socket, whose
      // readiness the reactor has already reported: waiting for it again
      // could wait for ever. The users get their turn, then reading goes on.
      co_await asio::post(strand_, asio::use_awaitable);
    } else {
      Wake wake(strand_);
      socket_->async_wait(asio::posix::descriptor_base::wait_read, wake.callback(0));
      if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)
        socket_->async_wait(asio::posix::descriptor_base::wait_write, wake.callback(1));
      kick_.expires_at(kNoTimeout);
      kick_.async_wait(wake.callback(2));
      cancel_wait_if_readable();
      co_await wake.wait();
      socket_->cancel();
      kick_.cancel();
    }
    if (stopping()) break;
    // Lets libssh read and write what the socket allows, without waiting.
    // libssh takes at most 4 KiB off the socket per poll, so it polls
    // again while more is there (bounded, so the users get their turn).
    int rc = SSH_OK;
    for (int round = 0; round < kPollRounds && rc == SSH_OK; ++round) rc = ssh_event_dopoll(event_, 0);
    more = rc == SSH_OK;
    if (rc == SSH_ERROR || !ssh_is_connected(session_)) {
      end_session();
      break;
    }
    after_call();
  }
  ring();
}

asio::awaitable<void> SessionOwner::keepalive(std::shared_ptr<SessionOwner> self, Liveness liveness) {
  int unanswered = 0;
  std::uint64_t last_in = packets_.in_packets;
  auto last_activity = Clock::now();
  while (!stopping() && !ended_) {
    keepalive_timer_.expires_after(liveness.keepalive_interval);
    (void)co_await keepalive_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (stopping() || ended_) break;

    // Anything from the server answers the keepalives and is activity.
    const bool heard = packets_.in_packets != last_in;
    if (heard) last_activity = Clock::now();
    if (Clock::now() - last_activity >= liveness.inactivity) {
      end_session();
      break;
    }
    if (heard) {
      unanswered = 0;
    } else {
      if (unanswered >= liveness.keepalive_count) {
        end_session();
        break;
      }
      // libssh keeps one global request in flight: a call that only
      // collected the previous answer sent nothing, so it gets a second.
      const std::uint64_t before = packets_.out_packets;
      ssh_send_keepalive(session_);
      if (packets_.out_packets == before) ssh_send_keepalive(session_);
      ++unanswered;
      kick();
    }
    last_in = packets_.in_packets;
  }
}

}  // namespace corvella::ssh
