#include "panes/flow_ledger.hpp"
#include "panes/pane_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <string>

namespace corvella::panes {
namespace {

constexpr std::int64_t kHigh = 4000;
constexpr std::int64_t kLow = 1000;
constexpr std::int64_t kChunk = 500;

// The pump and the page around one ledger, one step at a time: the pump
// pauses at the high mark and goes on below the low mark or when a silence
// lets it; the page acknowledges the chunks its terminal has processed, in
// order. Every step is one of three events, so any order of them can be
// played.
enum class Step { kWriteCallback, kPause, kTimer };

struct Road {
  FlowLedger ledger;
  std::deque<std::int64_t> on_the_way;  // chunks delivered, not yet processed by the page
  bool waiting = false;
  std::int64_t delivered = 0;
  std::int64_t most_ahead = 0;  // the most bytes the pump was ever ahead of the page

  void play(Step step) {
    switch (step) {
      case Step::kPause:  // the pump delivers until it must wait
        if (waiting) break;
        while (ledger.unacked() < kHigh) {
          ledger.delivered(kChunk);
          on_the_way.push_back(kChunk);
          delivered += kChunk;
          most_ahead =
              std::max<std::int64_t>(most_ahead, static_cast<std::int64_t>(on_the_way.size()) * kChunk);
        }
        waiting = true;
        break;
      case Step::kWriteCallback:  // the page's terminal has processed the oldest chunk
        if (on_the_way.empty()) break;
        ledger.acknowledged(static_cast<std::uint64_t>(on_the_way.front()));
        on_the_way.pop_front();
        if (waiting && ledger.unacked() < kLow) waiting = false;
        break;
      case Step::kTimer:  // a whole silence passed while the pump waited
        if (waiting && ledger.silence()) waiting = false;
        break;
    }
  }
};

std::string name_of(const std::array<Step, 3>& order) {
  std::string out;
  for (Step s : order) out += s == Step::kWriteCallback ? "Callback" : s == Step::kPause ? "Pause" : "Timer";
  return out;
}

class EveryOrder : public ::testing::TestWithParam<std::array<Step, 3>> {};

// A page that processes slower than the pump delivers, in every order of
// its write callbacks, the pump's pauses and the silence timer: the pump
// never runs more than twice the high mark ahead of it, and all output
// still flows.
TEST_P(EveryOrder, ASlowPageIsNeverLeftFarBehind) {
  Road road;
  for (int round = 0; round < 200; ++round)
    for (Step step : GetParam()) road.play(step);
  EXPECT_LE(road.most_ahead, 2 * kHigh + kChunk);
  EXPECT_GE(road.delivered, 200 * kChunk);
}

// A page that never acknowledges (its view has let the pane go) still lets
// the shell go on, one high mark per few silences.
TEST_P(EveryOrder, ASilentPageNeverFreezesTheShell) {
  Road road;
  for (int round = 0; round < 100; ++round)
    for (Step step : GetParam())
      if (step != Step::kWriteCallback) road.play(step);
  EXPECT_GE(road.delivered, 100 / FlowLedger::kSilencesBeforeForgivingAgain * kHigh);
}

INSTANTIATE_TEST_SUITE_P(FlowLedger, EveryOrder,
                         ::testing::Values(std::array{Step::kWriteCallback, Step::kPause, Step::kTimer},
                                           std::array{Step::kWriteCallback, Step::kTimer, Step::kPause},
                                           std::array{Step::kPause, Step::kWriteCallback, Step::kTimer},
                                           std::array{Step::kPause, Step::kTimer, Step::kWriteCallback},
                                           std::array{Step::kTimer, Step::kWriteCallback, Step::kPause},
                                           std::array{Step::kTimer, Step::kPause, Step::kWriteCallback}),
                         [](const auto& info) { return name_of(info.param); });

TEST(FlowLedger, AcknowledgementsPayForgivenBytesFirstAndNeverGoBelowZero) {
  FlowLedger l;
  l.delivered(3000);
  EXPECT_TRUE(l.silence());  // nothing owed yet: the first silence lets go
  EXPECT_EQ(l.unacked(), 0);
  EXPECT_EQ(l.forgiven(), 3000);
  l.delivered(2000);
  l.acknowledged(3500);
  EXPECT_EQ(l.forgiven(), 0);
  EXPECT_EQ(l.unacked(), 1500);
  l.acknowledged(99999);
  EXPECT_EQ(l.unacked(), 0);
  l.delivered(10);
  l.reset();
  EXPECT_EQ(l.unacked(), 0);
  EXPECT_EQ(l.forgiven(), 0);
}

}  // namespace
}  // namespace corvella::panes
