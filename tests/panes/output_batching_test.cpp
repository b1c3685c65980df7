#include "panes/output_batching.hpp"

#include <gtest/gtest.h>

namespace corvella::panes {
namespace {

using namespace std::chrono_literals;
using Clock = OutputBatching::Clock;

// The echo of a keystroke comes after a quiet spell and must not wait for
// output that is not coming; output that keeps streaming is gathered.
TEST(OutputBatching, OnlyOutputThatFollowsRecentOutputWaitsForMore) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* what;
    bool sent_before;
    Clock::duration since_sent;
    Clock::duration wait;
  };
  const Case cases[] = {
      {"the pane's first output", false, 0ms, 0ms},
      {"output right after the last batch", true, 0ms, 5ms},
      {"output within the window", true, 4ms, 5ms},
      {"output once the window has passed", true, 5ms, 0ms},
      {"a keystroke's echo a moment later", true, 200ms, 0ms},
  };
  for (const auto& c : cases) {
    OutputBatching batching(5ms);
    if (c.sent_before) batching.sent(t0);
    EXPECT_EQ(batching.wait_at(t0 + c.since_sent), c.wait) << c.what;
  }
}

}  // namespace
}  // namespace corvella::panes
