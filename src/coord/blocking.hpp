#pragma once
// Runs blocking work (process table, conversation files) on the blocking
// executor and awaits it; a throw becomes the error text.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <string>
#include <type_traits>

namespace corvella::coord {

// `fn` is taken by reference: the caller's co_await keeps it alive. Give it
// a closure that captures by reference only: g++ 12 mishandles a closure
// with owning captures made as a temporary inside a co_await (a captured
// short string ends up freed from the wrong address).
template <typename F, typename R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::expected<R, std::string>> on_blocking(boost::asio::any_io_executor ex, F&& fn) {
  try {
    co_return co_await boost::asio::co_spawn(
        ex, [&fn]() -> boost::asio::awaitable<R> { co_return fn(); }, boost::asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  } catch (...) {
    co_return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace corvella::coord
