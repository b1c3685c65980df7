#pragma once
// Holds a session's pseudo-terminal reader back: while its client has too
// much unacknowledged output, while too many read bytes wait for the event
// thread, and for good once the session ends.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvella::daemon {

class ReadGate {
 public:
  explicit ReadGate(std::size_t inflight_limit) : limit_(inflight_limit) {}

  // Waits until reading may go on; false once stopped.
  bool wait_open() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_ || (!paused_ && inflight_ < limit_); });
    return !stopped_;
  }
  void add_inflight(std::size_t n) {
    std::lock_guard lock(mu_);
    inflight_ += n;
  }
  void done_inflight(std::size_t n) {
    {
      std::lock_guard lock(mu_);
      inflight_ -= n < inflight_ ? n : inflight_;
    }
    cv_.notify_all();
  }
  void set_paused(bool paused) {
    {
      std::lock_guard lock(mu_);
      paused_ = paused;
    }
    cv_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t limit_;
  std::size_t inflight_ = 0;
  bool paused_ = false;
  bool stopped_ = false;
};

}  // namespace corvella::daemon
