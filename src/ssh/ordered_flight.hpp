#pragma once
// Jobs that run at once and are taken back in the order they were started:
// a few remote reads in flight on one SFTP session, their answers applied
// as if they had been read one after another. Each job should own what it
// uses (values, shared pointers): a caller that is abandoned leaves its
// jobs running to their own deadline.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <memory>

namespace corvella::ssh {

template <typename T>
class OrderedFlight {
 public:
  explicit OrderedFlight(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  std::size_t size() const { return flight_.size(); }
  bool empty() const { return flight_.empty(); }

  void start(boost::asio::awaitable<T> job) {
    auto done = std::make_shared<Channel>(ex_, 1);
    // A job that throws answers a default value: the caller skips it as it
    // skips a file it could not read.
    boost::asio::co_spawn(ex_, std::move(job), [done](std::exception_ptr, T got) {
      done->try_send(boost::system::error_code{}, std::move(got));
    });
    flight_.push_back(std::move(done));
  }

  // The answer of the oldest job not yet taken (call only when not empty).
  boost::asio::awaitable<T> next() {
    auto done = std::move(flight_.front());
    flight_.pop_front();
    auto [ec, got] = co_await done->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return T{};
    co_return std::move(got);
  }

 private:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  boost::asio::any_io_executor ex_;
  std::deque<std::shared_ptr<Channel>> flight_;
};

}  // namespace corvella::ssh
