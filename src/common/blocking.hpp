#pragma once
// Runs a blocking function (disk walks, file copies, the process table) on
// a worker executor and awaits its answer without holding a thread of the
// awaiting executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <string>
#include <type_traits>

namespace corvella::common {

// The function's answer, or the text of what it threw.
template <typename F, typename R = std::invoke_result_t<F>>
boost::asio::awaitable<std::expected<R, std::string>> run_blocking(boost::asio::any_io_executor workers,
                                                                   F fn) {
  // The job is a named local, not a temporary of the co_await expression:
  // g++ 12 destroys such temporaries twice. Callers name theirs for the
  // same reason.
  auto job = [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); };
  try {
    co_return co_await boost::asio::co_spawn(workers, std::move(job), boost::asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  } catch (...) {
    co_return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace corvella::common
