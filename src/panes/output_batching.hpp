#pragma once
// When a pane's output may wait for more before it goes to the page. While
// output streams, a batch waits a few milliseconds for what follows, so a
// flood travels in few large batches; output after a quiet spell (the echo
// of a keystroke, a prompt) goes at once, since nothing is likely to follow
// it soon and every millisecond of waiting shows as typing lag.

#include <chrono>
#include <cstddef>

namespace corvella::panes {

// The most pane output one delivery carries to the page, for every kind of
// pane. Each delivery becomes a buffer of the page's engine, freed only by
// its collector, and the widget's write queue holds on to pieces it has
// parsed (views of those buffers) for a while: five flat-out panes fed in
// 256 KiB deliveries took the page's process to 1.7 GB, where the same
// panes in 64 KiB ones, at the same rate, stayed near 1 GB.
inline constexpr std::size_t kPageChunkBytes = 64 * 1024;

class OutputBatching {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OutputBatching(std::chrono::milliseconds window) : window_(window) {}

  // How long output arriving at `now` may wait for more: the window while
  // the last batch went out within it, else nothing.
  Clock::duration wait_at(Clock::time_point now) const {
    return now - last_sent_ < window_ ? Clock::duration(window_) : Clock::duration::zero();
  }
  void sent(Clock::time_point now) { last_sent_ = now; }

 private:
  std::chrono::milliseconds window_;
  Clock::time_point last_sent_{};  // the clock's start: long ago
};

}  // namespace corvella::panes
