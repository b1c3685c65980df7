// The replay ring and where an attach starts: the arithmetic a reattached
// pane depends on to show what it missed exactly once.

#include "daemon/replay.hpp"
#include "daemon/output_ring.hpp"

#include <gtest/gtest.h>

namespace corvella::daemon {
namespace {

// Checks the ring against known byte strings, and plan_replay against a table of cases. Positions
// count every byte ever appended, so they keep growing while the ring drops its oldest bytes. The
// ring tests read back through this helper, which by default asks from position 0 and so gets all
// that is still held.
std::string held(const OutputRing& r, std::uint64_t from = 0) {
  std::string out;
  r.copy_from(from, out);
  return out;
}

TEST(OutputRing, KeepsTheLastBytesAddressedByPosition) {
  OutputRing r(8);
  r.append("abc");
  EXPECT_EQ(held(r), "abc");
  EXPECT_EQ(r.start(), 0u);
  r.append("defgh");
  EXPECT_EQ(held(r), "abcdefgh");
  r.append("ij");  // wraps
  EXPECT_EQ(r.position(), 10u);
  EXPECT_EQ(r.start(), 2u);
  EXPECT_EQ(held(r), "cdefghij");
  EXPECT_EQ(held(r, 7), "hij");
  EXPECT_EQ(held(r, 0), "cdefghij") << "positions before the start give what is held";
  EXPECT_EQ(held(r, 99), "") << "positions past the end give nothing";
  // Twelve bytes meet eight places: the position moves on by all twelve, from 10 to 22, but only
  // the last eight stay.
  r.append("0123456789AB");  // larger than the ring
  EXPECT_EQ(r.position(), 22u);
  EXPECT_EQ(held(r), "456789AB");
  r.append("C");
  EXPECT_EQ(held(r), "56789ABC");
}

// Piece lengths vary from 0 to 332, so the wrap falls at shifting offsets inside pieces; the first
// append is empty.
TEST(OutputRing, ManyUnevenAppendsMatchTheTailOfEverything) {
  OutputRing r(1000);
  std::string all;
  for (int i = 0; i < 500; ++i) {
    std::string piece(static_cast<std::size_t>(i * 7 % 333), static_cast<char>('a' + i % 26));
    r.append(piece);
    all += piece;
    ASSERT_EQ(held(r), all.substr(all.size() > 1000 ? all.size() - 1000 : 0)) << "after append " << i;
  }
}

// Without `stream_start`, `since` (0 if absent) is clamped between `start` and `position`, and
// output is lost if it lay below `start`: 50 with a ring from 100 gives 100, lost. With
// `stream_start`, `from` is `position`, and lost means `since` lies below `stream_start`, as 150
// does below 200.
struct PlanCase {
  const char* name;
  std::optional<std::uint64_t> since;
  std::uint64_t start, position;
  std::optional<std::uint64_t> stream_start;
  std::uint64_t from;
  bool lost;
};

class ReplayPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReplayPlanTable, StartsWhereTheCallerLeftOff) {
  const auto& c = GetParam();
  const auto plan = plan_replay(c.since, c.start, c.position, c.stream_start);
  EXPECT_EQ(plan.from, c.from);
  EXPECT_EQ(plan.lost, c.lost);
}

// The names become part of the test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayPlanTable,
    ::testing::Values(PlanCase{"no_count_whole_ring", std::nullopt, 0, 500, {}, 0, false},
                      PlanCase{"no_count_wrapped_ring", std::nullopt, 100, 500, {}, 100, true},
                      PlanCase{"count_inside_ring", 300, 100, 500, {}, 300, false},
                      PlanCase{"count_at_ring_start", 100, 100, 500, {}, 100, false},
                      PlanCase{"count_before_ring", 50, 100, 500, {}, 100, true},
                      PlanCase{"count_past_position_clamped", 9000, 100, 500, {}, 500, false},
                      PlanCase{"same_client_not_sent_twice", 300, 100, 500, 200, 500, false},
                      PlanCase{"same_client_count_past_end", 9000, 100, 500, 0, 500, false},
                      PlanCase{"same_client_got_what_the_ring_dropped", 50, 100, 500, 0, 500, false},
                      PlanCase{"same_client_count_before_its_stream", 150, 100, 500, 200, 500, true},
                      PlanCase{"same_client_no_count_stream_from_start", std::nullopt, 100, 500, 0, 500,
                               false},
                      PlanCase{"same_client_no_count_stream_later", std::nullopt, 0, 500, 200, 500, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvella::daemon
