/*
 * Suspends the calling coroutine on a timer bound to its own executor, without blocking the
 * thread.
 */
#include "coord/sleep.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvella::coord {

boost::asio::awaitable<void> sleep_for(Clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  // `as_tuple` hands back the error code as a value, so an aborted wait does not throw here.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace corvella::coord
