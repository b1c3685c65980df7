#pragma once
// Acknowledgement-based flow control of one pane's output. The producer
// counts what it delivered; the page acknowledges what its terminal has
// processed. Past the high-water mark the producer waits until the count
// falls below the low-water mark; a page that stays silent for a whole wait
// is let go once and output goes on, and after that the producer waits for
// the page to catch up (FlowLedger holds the rule). A pane whose page has
// let it go for good (closed) is released, and never waits again.

#include "panes/flow_ledger.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace corvella::panes {

struct FlowLimits {
  std::int64_t high = 4 * 1024 * 1024;
  std::int64_t low = 1024 * 1024;
  std::chrono::milliseconds silence{500};
};

class PaneFlow {
 public:
  explicit PaneFlow(FlowLimits limits = {}) : limits_(limits) {}
  PaneFlow(const PaneFlow&) = delete;
  PaneFlow& operator=(const PaneFlow&) = delete;

  // Bytes emitted and not yet acknowledged, less those a silence put aside.
  std::int64_t unacked() const;
  void add_delivered(std::int64_t n);
  // Lowers the counts by `bytes`, never below 0, then wakes every waiter.
  void acknowledge(std::uint64_t bytes);
  // No page will acknowledge anything any more (the pane was closed): every
  // wait, the current one included, returns at once from now on.
  void release();

  // Returns when the producer may emit its next chunk; blocks the thread.
  void wait_for_ack();
  // The same for a producer running as a coroutine.
  boost::asio::awaitable<void> async_wait_for_ack();

  const FlowLimits& limits() const { return limits_; }
  // How many producers are waiting right now.
  std::size_t waiting() const;

 private:
  struct AsyncWaiter;
  void wake_all();  // under mu_

  FlowLimits limits_;
  mutable std::mutex mu_;
  FlowLedger ledger_;  // under mu_
  bool released_ = false;  // under mu_
  std::size_t blocked_ = 0;
  std::condition_variable cv_;
  std::uint64_t wakes_ = 0;  // bumped by every wake; a blocking waiter compares it
  std::list<std::shared_ptr<AsyncWaiter>> async_waiters_;
};

}  // namespace corvella::panes
