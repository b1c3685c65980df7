#pragma once
// Waiting for the first of several things on a strand. Asio's awaitable
// operators would make each arm a coroutine of its own and await the
// cancelled losers; the pump and the readers re-arm their waits for every
// packet, so here each wait only gets a callback that posts into one small
// channel, the coroutine awaits the channel, and the caller cancels what is
// still outstanding. Late callbacks find the channel full (or gone with its
// last owner) and do nothing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace corvella::ssh {

class Wake {
 public:
  explicit Wake(const boost::asio::any_io_executor& ex) : ch_(std::make_shared<Channel>(ex, 1)) {}

  // A completion handler that wakes the waiter with `index`.
  auto callback(int index) const {
    return [ch = ch_, index](boost::system::error_code, auto&&...) { ch->try_send(boost::system::error_code{}, index); };
  }

  // The index of the first callback that ran.
  boost::asio::awaitable<int> wait() const {
    co_return co_await ch_->async_receive(boost::asio::use_awaitable);
  }

 private:
  using Channel = boost::asio::experimental::channel<void(boost::system::error_code, int)>;
  std::shared_ptr<Channel> ch_;
};

}  // namespace corvella::ssh
