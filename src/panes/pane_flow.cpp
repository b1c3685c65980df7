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

std::int64_t PaneFlow::unacked() const {
  std::lock_guard lock(mu_);
  return ledger_.unacked();
}

void PaneFlow::add_delivered(std::int64_t n) {
  std::lock_guard lock(mu_);
  ledger_.delivered(n);
}

void PaneFlow::acknowledge(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  ledger_.acknowledged(bytes);
  wake_all();
}

void PaneFlow::release() {
  std::lock_guard lock(mu_);
  released_ = true;
  wake_all();
}

void PaneFlow::wake_all() {
  ++wakes_;
  cv_.notify_all();
  for (auto& w : async_waiters_) w->bell.try_send(boost::system::error_code{});
  async_waiters_.clear();
}

void PaneFlow::wait_for_ack() {
  std::unique_lock lock(mu_);
  if (ledger_.unacked() < limits_.high) return;
  for (;;) {
    // Read under the lock that every acknowledgement takes, so none can
    // slip by between the check and the wait.
    const std::uint64_t seen = wakes_;
    if (released_ || ledger_.unacked() < limits_.low) return;
    ++blocked_;
    const bool woken = cv_.wait_for(lock, limits_.silence, [&] { return wakes_ != seen; });
    --blocked_;
    if (!woken && ledger_.silence()) return;
  }
}

std::size_t PaneFlow::waiting() const {
  std::lock_guard lock(mu_);
  return blocked_ + async_waiters_.size();
}

asio::awaitable<void> PaneFlow::async_wait_for_ack() {
  if (unacked() < limits_.high) co_return;
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto waiter = std::make_shared<AsyncWaiter>(ex);
    {
      std::lock_guard lock(mu_);
      if (released_ || ledger_.unacked() < limits_.low) co_return;
      async_waiters_.push_back(waiter);
    }
    waiter->timer.expires_after(limits_.silence);
    waiter->timer.async_wait([waiter](boost::system::error_code ec) {
      if (!ec) waiter->bell.try_send(asio::error::timed_out);
    });
    auto [ec] = co_await waiter->bell.async_receive(asio::as_tuple(asio::use_awaitable));
    waiter->timer.cancel();
    if (ec == asio::error::timed_out) {
      std::lock_guard lock(mu_);
      async_waiters_.remove(waiter);
      if (ledger_.silence()) co_return;
    }
  }
}

}  // namespace corvella::panes
