#pragma once
// A slot that carries at most one answer from the link's reader to the
// task that waits for it, with a time limit on the wait. Copies share the
// slot, so a table can hold one copy while the waiter holds another.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace corvella::daemon_link {

template <typename T>
class OneShot {
  // An empty optional in the channel means "time is up".
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

 public:
  explicit OneShot(boost::asio::any_io_executor ex) : chan_(std::make_shared<Channel>(ex, 1)) {}

  // Hands over the answer; false when the slot already holds one (the
  // waiter's time ran out first) or was dropped.
  bool give(T value) const {
    return chan_->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
  }

  // Ends a wait at once, without an answer.
  void drop() const { chan_->close(); }

  // The answer, or nothing when the limit passed or the slot was dropped.
  boost::asio::awaitable<std::optional<T>> wait_for(std::chrono::steady_clock::duration limit) const {
    auto timer =
        std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, limit);
    timer->async_wait([chan = chan_](boost::system::error_code ec) {
      if (!ec) chan->try_send(boost::system::error_code{}, std::optional<T>());
    });
    auto [ec, value] = co_await chan_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    timer->cancel();
    if (ec) co_return std::nullopt;
    co_return std::move(value);
  }

  // An answer that arrived after the wait gave up, if any.
  std::optional<T> take_late() const {
    std::optional<T> out;
    chan_->try_receive([&out](boost::system::error_code ec, std::optional<T> v) {
      if (!ec && v) out = std::move(v);
    });
    return out;
  }

  bool same_slot(const OneShot& other) const { return chan_ == other.chan_; }

 private:
  std::shared_ptr<Channel> chan_;
};

}  // namespace corvella::daemon_link
