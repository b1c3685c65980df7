#include "common/in_flight.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace corvella::common {

namespace asio = boost::asio;

InFlight::InFlight(asio::strand<asio::any_io_executor> strand, InFlightLimits limits)
    : strand_(std::move(strand)), limits_(limits), changed_(strand_, asio::steady_timer::time_point::max()) {}

bool InFlight::fits(std::uint64_t weight) const {
  if (running_ == 0) return true;
  return running_ < std::max<std::size_t>(limits_.jobs, 1) && bytes_ + weight <= limits_.bytes;
}

asio::awaitable<void> InFlight::wait_for_an_end() {
  changed_.expires_at(asio::steady_timer::time_point::max());
  // A job's end cancels the timer, and so does a cancellation of the task;
  // the caller looks at the state again either way. Everything here runs
  // on the one strand, so an end cannot slip in between that look and
  // this wait.
  (void)co_await changed_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> InFlight::start(std::uint64_t weight, Job&& job) {
  weight = std::min(weight, limits_.job_bytes);
  while (!failure_ && !fits(weight)) co_await wait_for_an_end();
  if (failure_) std::rethrow_exception(failure_);
  sweep();
  auto it = jobs_.emplace(jobs_.end());
  it->weight = weight;
  ++running_;
  bytes_ += weight;
  auto done = [this, it](std::exception_ptr failure) { ended(it, std::move(failure)); };
  asio::co_spawn(strand_, std::move(job),
                 asio::bind_cancellation_slot(it->signal.slot(), asio::bind_executor(strand_, std::move(done))));
}

void InFlight::ended(std::list<Running>::iterator job, std::exception_ptr failure) {
  job->ended = true;
  --running_;
  bytes_ -= job->weight;
  // A job that we cancelled ends by that cancellation: no failure of its own.
  if (failure && !job->cancelled && !failure_) {
    failure_ = std::move(failure);
    cancel_all();
  }
  changed_.cancel();
}

void InFlight::cancel_all() {
  for (auto& job : jobs_) {
    if (job.ended || job.cancelled) continue;
    job.cancelled = true;
    cancelled_any_ = true;
    job.signal.emit(asio::cancellation_type::terminal);
  }
}

void InFlight::sweep() {
  // Only ended jobs go, and only from the starter's side, never from inside
  // a job's own completion, when co_spawn may still hold its signal.
  jobs_.remove_if([](const Running& r) { return r.ended; });
}

asio::awaitable<void> run_in_flight(InFlightLimits limits, InFlightBody&& body) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto on_strand = [strand, limits, body = std::move(body)]() -> asio::awaitable<void> {
    InFlight window(strand, limits);
    std::exception_ptr failure;
    try {
      co_await body(window);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) window.cancel_all();
    // The jobs share their starter's state: they must all have ended before
    // it goes. From here a cancellation of the task cancels them instead of
    // this wait.
    co_await asio::this_coro::throw_if_cancelled(false);
    while (window.running_ > 0) {
      co_await window.wait_for_an_end();
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) window.cancel_all();
    }
    if (failure) std::rethrow_exception(failure);
    if (window.failure_) std::rethrow_exception(window.failure_);
    if (window.cancelled_any_) throw boost::system::system_error(asio::error::operation_aborted);
  };
  co_await asio::co_spawn(strand, std::move(on_strand), asio::use_awaitable);
}

}  // namespace corvella::common
