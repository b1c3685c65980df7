#pragma once
// A small async runtime for the tests: an io_context run by a few threads,
// and a way to run one coroutine on it to completion from the test body.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/patience.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace corvella::ssh::testing {

class Runtime {
 public:
  explicit Runtime(int threads = 3) : work_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() { stop(); }

  // Stops running handlers (what is still queued is dropped with the
  // io_context), so that nothing runs against objects a test destroys next.
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  // The answer of `task`, or nothing when none came within the patience
  // of the tests: then `unstick` is called until the task ends, so that a
  // test of something that must not hang fails instead of hanging.
  template <typename T, typename Unstick>
  std::optional<T> run_or_unstick(boost::asio::awaitable<T> task, Unstick unstick) {
    auto answer = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    if (answer.wait_for(corvella::testing::kPatience) == std::future_status::ready) return answer.get();
    do unstick();
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    (void)answer.get();
    return std::nullopt;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace corvella::ssh::testing
