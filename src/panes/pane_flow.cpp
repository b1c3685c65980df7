#include "panes/pane_flow.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvella::panes {

namespace asio = boost::asio;

struct PaneFlow::AsyncWaiter {
  explicit AsyncWaiter(asio::any_io_executor ex) : bell(ex, 1), timer(ex) {}
  // Both the wake and the time-out ring the bell; whichever comes first is
  // what the waiting coroutine sees. The channel is safe to ring from any
  // thread, which a bare timer's cancel() is not.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell;
  asio::steady_timer timer;
};

void PaneFlow::acknowledge(std::uint64_t bytes) {
  std::int64_t cur = unacked_.load();
  for (;;) {
    // A difference at or below zero (or an acknowledgement larger than any
    // count) leaves 0, never a negative count.
    const std::int64_t next =
        bytes >= static_cast<std::uint64_t>(INT64_MAX) || cur <= static_cast<std::int64_t>(bytes)
            ? 0
            : cur - static_cast<std::int64_t>(bytes);
    if (unacked_.compare_exchange_weak(cur, next)) break;
  }
  wake_all();
}

void PaneFlow::wake_all() {
  std::lock_guard lock(mu_);
  ++wakes_;
  cv_.notify_all();
  for (auto& w : async_waiters_) w->bell.try_send(boost::system::error_code{});
  async_waiters_.clear();
}

void PaneFlow::wait_for_ack() {
  if (unacked_.load() < limits_.high) return;
  std::unique_lock lock(mu_);
  for (;;) {
    // Registered (holding the lock that every wake takes) before the
    // re-read, so an acknowledgement cannot slip by unseen.
    const std::uint64_t seen = wakes_;
    if (unacked_.load() < limits_.low) return;
    ++blocked_;
    const bool woken = cv_.wait_for(lock, limits_.silence, [&] { return wakes_ != seen; });
    --blocked_;
    if (!woken) {
      unacked_.exchange(0);
      return;
    }
  }
}

std::size_t PaneFlow::waiting() const {
  std::lock_guard lock(mu_);
  return blocked_ + async_waiters_.size();
}

asio::awaitable<void> PaneFlow::async_wait_for_ack() {
  if (unacked_.load() < limits_.high) co_return;
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto waiter = std::make_shared<AsyncWaiter>(ex);
    {
      std::lock_guard lock(mu_);
      async_waiters_.push_back(waiter);
      if (unacked_.load() < limits_.low) {
        async_waiters_.remove(waiter);
        co_return;
      }
    }
    waiter->timer.expires_after(limits_.silence);
    waiter->timer.async_wait([waiter](boost::system::error_code ec) {
      if (!ec) waiter->bell.try_send(asio::error::timed_out);
    });
    auto [ec] = co_await waiter->bell.async_receive(asio::as_tuple(asio::use_awaitable));
    waiter->timer.cancel();
    if (ec == asio::error::timed_out) {
      {
        std::lock_guard lock(mu_);
        async_waiters_.remove(waiter);
      }
      unacked_.exchange(0);
      co_return;
    }
  }
}

}  // namespace corvella::panes
