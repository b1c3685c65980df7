#include "panes/flow_ledger.hpp"
#include "panes/pane_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <random>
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

// A page that never acknowledges (it does no flow control, or its view has
// let the pane go) still lets the shell go on, one high mark per silence.
TEST_P(EveryOrder, ASilentPageNeverFreezesTheShell) {
  Road road;
  for (int round = 0; round < 100; ++round)
    for (Step step : GetParam())
      if (step != Step::kWriteCallback) road.play(step);
  EXPECT_GE(road.delivered, 50 * kHigh);
}

// A page that has acknowledged something is alive: once a silence has let
// the pump go, the pump waits for the page to catch up, whatever the
// silences say, and is never more than one forgiven mark ahead of it.
TEST_P(EveryOrder, APageThatAcknowledgedIsWaitedForOnceLetGo) {
  Road road;
  road.play(Step::kPause);
  road.play(Step::kWriteCallback);  // the page is alive
  for (int round = 0; round < 100; ++round)
    for (Step step : GetParam())
      if (step != Step::kWriteCallback) road.play(step);
  EXPECT_TRUE(road.waiting);
  EXPECT_LE(road.most_ahead, 2 * kHigh + kChunk);
  while (!road.on_the_way.empty()) road.play(Step::kWriteCallback);
  EXPECT_FALSE(road.waiting) << "a page that caught up lets the pump go on";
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


// Generated runs: a program writes a fixed amount in chunks of any size, a
// page processes what reached it at any pace (going quiet for long spells,
// some runs for good) and acknowledges what it processed in batches of any
// size, late or at once, and silences run out at any moment. Once the page
// has acknowledged anything, it is never more than one forgiven mark plus
// one high mark behind (beyond what it owed at its first acknowledgement),
// which a terminal widget with that much room takes without discarding a
// write; a page that keeps processing, however slowly, gets every byte the
// program wrote; and a page that never acknowledges never stops the
// program.
struct Flood {
  FlowLedger ledger;
  std::int64_t to_write;       // what the program still has to write
  std::int64_t delivered = 0;  // bytes handed to the page
  std::int64_t processed = 0;  // bytes the page's terminal has parsed
  std::int64_t acked = 0;      // bytes the page has acknowledged
  bool waiting = false;
  std::optional<std::int64_t> owed_at_first_ack;

  void write(std::int64_t n) {
    if (waiting || to_write == 0) return;
    n = std::min(n, to_write);
    to_write -= n;
    ledger.delivered(n);
    delivered += n;
    if (ledger.unacked() >= kHigh) waiting = true;
  }
  void process(std::int64_t n) { processed += std::min(n, delivered - processed); }
  void acknowledge(std::int64_t n) {
    n = std::min(n, processed - acked);
    if (n <= 0) return;
    if (!owed_at_first_ack) owed_at_first_ack = ledger.forgiven();
    acked += n;
    ledger.acknowledged(static_cast<std::uint64_t>(n));
    if (waiting && ledger.unacked() < kLow) waiting = false;
  }
  void silence() {
    if (waiting && ledger.silence()) waiting = false;
  }
  // How far the page may be behind: only bounded once it is alive.
  std::int64_t bound() const {
    return owed_at_first_ack ? *owed_at_first_ack + 2 * (kHigh + kChunk) : INT64_MAX;
  }
};

TEST(FlowLedger, GeneratedRunsKeepALivePageWithinOneForgivenMarkAndDropNothing) {
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    Flood run{.to_write = pick(1, 40 * kHigh)};
    const int pace = static_cast<int>(pick(1, 100));  // the page processes in pace steps out of 100
    const bool mute = seed % 11 == 0;                // never acknowledges at all
    const bool dies = !mute && seed % 7 == 0;        // stops for good halfway
    int quiet_for = 0;
    for (int step = 0; step < 20000; ++step) {
      const bool dead = mute || (dies && step > 10000);
      switch (pick(0, 3)) {
        case 0:
          run.write(pick(1, kChunk));
          break;
        case 1:
          if (quiet_for > 0) {
            --quiet_for;
          } else if (!dead && pick(1, 100) <= pace) {
            run.process(pick(1, kChunk));
          } else if (pick(0, 200) == 0) {
            quiet_for = static_cast<int>(pick(1, 400));  // a long spell of nothing
          }
          break;
        case 2:
          if (!dead) run.acknowledge(pick(1, 2 * kChunk));
          break;
        case 3:
          run.silence();
          break;
      }
      ASSERT_EQ(run.ledger.unacked() + run.ledger.forgiven(), run.delivered - run.acked) << "seed " << seed;
      ASSERT_LE(run.delivered - run.processed, run.bound()) << "seed " << seed << " step " << step;
    }
    if (dies) continue;
    // From here the page goes on at its pace (or stays mute) until the end.
    for (int step = 0; run.to_write > 0 || (!mute && run.acked < run.delivered); ++step) {
      ASSERT_LT(step, 10'000'000) << "seed " << seed << ": the program stopped short of its end";
      run.write(pick(1, kChunk));
      if (!mute && pick(1, 100) <= pace) run.process(pick(1, kChunk));
      if (!mute) run.acknowledge(pick(1, 2 * kChunk));
      run.silence();
      ASSERT_LE(run.delivered - run.processed, run.bound()) << "seed " << seed;
    }
    if (mute) continue;
    EXPECT_EQ(run.processed, run.delivered);
    EXPECT_EQ(run.ledger.unacked(), 0);
    EXPECT_EQ(run.ledger.forgiven(), 0);
  }
}

}  // namespace
}  // namespace corvella::panes
