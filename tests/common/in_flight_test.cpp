// The window that runs jobs side by side: its bounds hold on a pool of
// threads, and however it ends (a job throwing, the task cancelled) every
// job has ended, its own clean-up included, before it returns.

#include "common/in_flight.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

namespace asio = boost::asio;
using corvella::common::InFlight;
using corvella::common::InFlightBody;
using corvella::common::InFlightLimits;
using corvella::common::run_in_flight;

// What the jobs of one window saw. Touched only on the window's strand.
struct Seen {
  std::size_t running = 0;
  std::uint64_t bytes = 0;
  std::size_t most_running = 0;
  std::uint64_t most_bytes = 0;
  bool heavy_had_company = false;
  std::size_t capped_running = 0;
  std::size_t most_beside_capped = 0;  // jobs running while a capped one ran
  std::size_t ended = 0;
};

// Goes back to the executor's queue 20 times, so that other jobs get turns while this one still
// counts as running. Without the pause a job could end in its first turn and no overlap would be
// seen.
asio::awaitable<void> yield_a_while() {
  for (int i = 0; i < 20; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(InFlight, JobsAndTheirBytesStayWithinTheWindow) {
  struct Case {
    const char* name;
    InFlightLimits limits;
    std::vector<std::uint64_t> weights;
    std::size_t most_running;  // reached, never passed (0: not checked)
    std::size_t beside_capped;  // jobs seen running beside a capped one, at least
  };
  // Limits are jobs, bytes, and the most that one job counts for. With 10 bytes and weights of 3,
  // three jobs make 9 and a fourth would make 12, so the peak is 3. In the last case 100 counts as
  // 4, and the first four jobs make 4+1+1+4 = 10, so all four fit together.
  const Case cases[] = {
      {"jobs bound", {4, 1000, 1000}, std::vector<std::uint64_t>(40, 1), 4, 0},
      {"bytes bound", {64, 10, 1000}, std::vector<std::uint64_t>(40, 3), 3, 0},
      {"a job heavier than the window runs alone", {8, 10, 1000}, {1, 1, 1, 100, 1, 1, 100, 100, 1}, 0, 0},
      {"a large job counts its cap, not its size", {8, 10, 4}, {100, 1, 1, 100, 1, 1, 1, 1}, 0, 4},
  };
  asio::thread_pool pool(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    InFlightBody body = [&](InFlight& window) -> asio::awaitable<void> {
      for (const std::uint64_t w : c.weights) {
        const std::uint64_t counted = std::min(w, c.limits.job_bytes);
        // Heavy means over the whole window even after the cap: 100 against 10 in the third case.
        // In the last case the cap brings 100 down to 4, so it is capped but not heavy.
        const bool heavy = counted > c.limits.bytes;
        const bool capped = counted < w;
        InFlight::Job job = [&seen, counted, heavy, capped]() -> asio::awaitable<void> {
          ++seen.running;
          seen.bytes += counted;
          if (capped) ++seen.capped_running;
          seen.most_running = std::max(seen.most_running, seen.running);
          // A heavy job exceeds the byte bound by itself, so its own total is left out of the
          // peak.
          if (!heavy) seen.most_bytes = std::max(seen.most_bytes, seen.bytes);
          if (heavy && seen.running > 1) seen.heavy_had_company = true;
          co_await yield_a_while();
          // Looked at again after the pause, because another job could have been let in meanwhile.
          if (heavy && seen.running > 1) seen.heavy_had_company = true;
          if (seen.capped_running) seen.most_beside_capped = std::max(seen.most_beside_capped, seen.running);
          if (capped) --seen.capped_running;
          --seen.running;
          seen.bytes -= counted;
          ++seen.ended;
        };
        co_await window.start(w, std::move(job));
      }
    };
    // get() blocks until the window has returned and rethrows its error, so the counters can be
    // read on this thread afterwards.
    asio::co_spawn(pool, run_in_flight(c.limits, std::move(body)), asio::use_future).get();
    EXPECT_EQ(seen.ended, c.weights.size());
    EXPECT_LE(seen.most_running, c.limits.jobs);
    EXPECT_LE(seen.most_bytes, c.limits.bytes);
    EXPECT_FALSE(seen.heavy_had_company);
    if (c.most_running) {
      EXPECT_EQ(seen.most_running, c.most_running);
    }
    EXPECT_GE(seen.most_beside_capped, c.beside_capped);
  }
}

// Jobs that wait far longer than any test and, when stopped, still take a
// step of clean-up that must finish before the window returns.
struct Sleepers {
  std::size_t started = 0;
  std::size_t cleaned = 0;

  // The job keeps a pointer to this object, which therefore has to outlive the window's run.
  InFlight::Job job(bool throws_when_woken = false) {
    return [this, throws_when_woken]() -> asio::awaitable<void> {
      ++started;
      asio::steady_timer long_wait(co_await asio::this_coro::executor, std::chrono::hours(1));
      // The exception is carried out of the handler because co_await is not allowed inside a catch
      // block.
      std::exception_ptr stopped;
      try {
        if (throws_when_woken) {
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          throw std::runtime_error("job failed");
        }
        co_await long_wait.async_wait(asio::use_awaitable);
      } catch (...) {
        stopped = std::current_exception();
      }
      // After a cancellation the next co_await would throw at once. Turning that off lets the post
      // below complete, so that the clean-up really takes another turn before it is counted.
      co_await asio::this_coro::throw_if_cancelled(false);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ++cleaned;
      if (stopped) std::rethrow_exception(stopped);
    };
  }
};

TEST(InFlight, AFailingJobStopsTheOthersAndTheWindowWaitsForThem) {
  asio::thread_pool pool(4);
  Sleepers sleepers;
  InFlightBody body = [&](InFlight& window) -> asio::awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      InFlight::Job job = sleepers.job();
      co_await window.start(1, std::move(job));
    }
    // The sixth job, within the 8 places, so it can start while the five sleepers still hold
    // theirs.
    InFlight::Job failing = sleepers.job(true);
    co_await window.start(1, std::move(failing));
    // Never started: the failure ends the walk at its next start.
    for (int i = 0; i < 100; ++i) {
      InFlight::Job job = sleepers.job();
      co_await window.start(1, std::move(job));
    }
  };
  auto done = asio::co_spawn(pool, run_in_flight({8, 1000}, std::move(body)), asio::use_future);
  // EXPECT_THROW checks only the type, so the inner handler compares the text and throws again for
  // the outer check.
  EXPECT_THROW(
      {
        try {
          done.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "job failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_LE(sleepers.started, 8u + 6u);
  // Equal counts show that each job that began had finished its clean-up before the window
  // returned.
  EXPECT_EQ(sleepers.cleaned, sleepers.started);
}

TEST(InFlight, ACancelledTaskCancelsItsJobsAndWaitsForTheirCleanUp) {
  for (const bool body_done : {false, true}) {
    SCOPED_TRACE(body_done ? "cancelled after the walk" : "cancelled during the walk");
    asio::io_context io;
    Sleepers sleepers;
    asio::cancellation_signal signal;
    InFlightBody body = [&](InFlight& window) -> asio::awaitable<void> {
      // Three jobs fit the window of 4, so the walk ends while they sleep. With 50 the walk is
      // held at the fifth start, and the cancellation meets it there.
      for (int i = 0; i < (body_done ? 3 : 50); ++i) {
        InFlight::Job job = sleepers.job();
        co_await window.start(1, std::move(job));
      }
    };
    std::exception_ptr outcome;
    bool finished = false;
    asio::co_spawn(io, run_in_flight({4, 1000}, std::move(body)),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                     outcome = e;
                     finished = true;
                   }));
    // Everything runs on this one thread: once it is idle, every job that
    // could start is waiting.
    io.poll();
    // The sleeping timers still count as work, so poll() returned without stopping the context and
    // run() can follow without a restart.
    ASSERT_FALSE(finished);
    ASSERT_EQ(sleepers.started, body_done ? 3u : 4u);
    signal.emit(asio::cancellation_type::terminal);
    io.run();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome);
    EXPECT_EQ(sleepers.cleaned, sleepers.started);
    // The same numbers as before the signal: cancelling frees places, but no further job may start
    // in them.
    EXPECT_EQ(sleepers.started, body_done ? 3u : 4u);
  }
}

}  // namespace
