#pragma once
// Many small files over one connection cost their request round trips one
// after another when they are copied in turn; copied side by side, their
// requests share each trip. A window keeps a bounded number of such jobs
// (and of their bytes) running at once on one strand, so the jobs and the
// code that starts them share their state without locks.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>

namespace corvella::common {

struct InFlightLimits {
  std::size_t jobs = 32;                // running at once
  std::uint64_t bytes = 8ull * 1048576;  // their weights together; a heavier job runs alone
  // The most one job weighs, whatever its size: a copy holds its block
  // buffer and the blocks in flight (12 reads ahead, or 8 writes), never
  // the whole file.
  std::uint64_t job_bytes = 13ull * 262144;
};

class InFlight;
// Jobs and bodies are handed over as named objects (moved in): g++ 12
// destroys the temporaries of a co_await expression twice.
using InFlightBody = std::function<boost::asio::awaitable<void>(InFlight&)>;

class InFlight {
 public:
  using Job = std::function<boost::asio::awaitable<void>()>;

  InFlight(boost::asio::strand<boost::asio::any_io_executor> strand, InFlightLimits limits);
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // Waits until a job of `weight` (counted as at most `job_bytes`) fits
  // beside those running, then starts it and returns. A job reports its
  // own outcome to its starter's state; one that throws ends the whole
  // window (the others are cancelled, and this and `run_in_flight` throw
  // its exception).
  boost::asio::awaitable<void> start(std::uint64_t weight, Job&& job);

 private:
  friend boost::asio::awaitable<void> run_in_flight(InFlightLimits, InFlightBody&&);

  struct Running {
    std::uint64_t weight = 0;
    boost::asio::cancellation_signal signal;
    bool ended = false;
    bool cancelled = false;
  };

  bool fits(std::uint64_t weight) const;
  boost::asio::awaitable<void> wait_for_an_end();
  void ended(std::list<Running>::iterator job, std::exception_ptr failure);
  void cancel_all();
  void sweep();

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  InFlightLimits limits_;
  boost::asio::steady_timer changed_;
  std::list<Running> jobs_;  // a job's entry outlives it: its signal holds co_spawn's hook
  std::size_t running_ = 0;
  std::uint64_t bytes_ = 0;
  bool cancelled_any_ = false;
  std::exception_ptr failure_;
};

// Runs `body` on a strand of its own with a window to start its jobs in,
// and returns once every job it started has ended. When the body throws or
// the task is cancelled, the jobs still running are cancelled and awaited
// first, then the exception goes on; a cancellation that stopped a job
// after the body was done throws operation_aborted.
boost::asio::awaitable<void> run_in_flight(InFlightLimits limits, InFlightBody&& body);

}  // namespace corvella::common
