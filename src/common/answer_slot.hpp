#pragma once
// A slot that carries at most one answer to a task that waits for it with
// a time limit, for request/answer tables shared between threads: the
// answering side takes the slot out of its table and gives the answer while
// it holds the table's lock; a waiter whose time runs out withdraws its
// entry under the same lock. Exactly one of them finds the entry, so an
// answer that lands at the moment the time runs out is never lost: when the
// withdrawal finds the entry already gone, the answer is already in the
// slot. Copies share the slot, so a table holds one copy and the waiter
// another.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace corvella::common {

template <typename T>
class AnswerSlot {
  // An empty optional in the channel is the timer's "time is up". Room for
  // two: the answer and the timer's mark may both arrive.
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

 public:
  explicit AnswerSlot(boost::asio::any_io_executor ex) : chan_(std::make_shared<Channel>(ex, 2)) {}

  // Hands over the answer (call it with the table's lock held).
  void give(T value) const {
    chan_->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
  }

  // Ends the wait at once without an answer (a table cleared while requests
  // still wait on it).
  void drop() const { chan_->close(); }

  // The answer, or nothing when `limit` passed or the slot was dropped.
  // When the time runs out, `withdraw()` must remove this slot's entry from
  // its table under the table's lock and answer whether the entry was still
  // there; when it was not, the answering side has given the answer.
  template <typename Withdraw>
  boost::asio::awaitable<std::optional<T>> wait_for(std::chrono::steady_clock::duration limit,
                                                    Withdraw withdraw) const {
    auto timer =
        std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, limit);
    timer->async_wait([chan = chan_](boost::system::error_code ec) {
      if (!ec) chan->try_send(boost::system::error_code{}, std::optional<T>());
    });
    auto [ec, value] = co_await chan_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    timer->cancel();
    if (!ec && value) co_return std::move(value);
    if (withdraw()) co_return std::nullopt;
    co_return take_given();
  }

  // The answer with no time limit; nothing when the slot was dropped.
  boost::asio::awaitable<std::optional<T>> wait() const {
    auto [ec, value] = co_await chan_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(value);
  }

  bool same_slot(const AnswerSlot& other) const { return chan_ == other.chan_; }

 private:
  std::optional<T> take_given() const {
    std::optional<T> out;
    // The timer's mark may stand before the answer.
    for (int i = 0; i < 2 && !out; ++i) {
      bool got = false;
      chan_->try_receive([&](boost::system::error_code ec, std::optional<T> v) {
        got = !ec;
        if (!ec && v) out = std::move(v);
      });
      if (!got) break;
    }
    return out;
  }

  std::shared_ptr<Channel> chan_;
};

}  // namespace corvella::common
