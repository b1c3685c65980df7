// Window round trips: ids, bounds, late answers, resets, and answers that
// land exactly as the time runs out.

#include "coord/round_trips.hpp"
#include "fake_env.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace corvella::coord {
namespace {

using testing::FakeEnv;
using testing::run_on;
namespace bj = boost::json;

// The destructor joins the pool in its body, before any member is destroyed, so coroutines still
// running there never touch a dead st or env.
struct RoundTrips : ::testing::Test {
  boost::asio::thread_pool pool{4};
  CoordState st{testing::quick_timings()};
  FakeEnv env{pool.get_executor()};
  const RequestContext none;  // outlives every round trip a test starts
  ~RoundTrips() override { pool.join(); }
};

TEST_F(RoundTrips, EachWaiterGetsTheAnswerWithItsOwnId) {
  // Replies as soon as the event is seen, so the waiter's entry must be in the table before the
  // event goes out. The reply carries the id back for comparison.
  env.on_emit = [this](const testing::Event& e) {
    if (e.name == "coord-projects") {
      const std::string id(e.payload.at("reqId").as_string());
      st.window_reply(id, bj::object{{"id", id}});
    }
  };
  auto a = boost::asio::co_spawn(
      pool, window_round_trip(st, env, none, "coord-projects", bj::object{}, std::chrono::seconds(5)),
      boost::asio::use_future);
  auto b = boost::asio::co_spawn(
      pool, window_round_trip(st, env, none, "coord-projects", bj::object{{"x", 1}}, std::chrono::seconds(5)),
      boost::asio::use_future);
  const auto ra = a.get();
  const auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(ra->at("id"), rb->at("id"));
  const auto events = env.events_named("coord-projects");
  ASSERT_EQ(events.size(), 2u);
  // The id is added to the payload whether it was empty or, like the second one, already had a
  // field.
  for (const auto& e : events) EXPECT_TRUE(e.payload.as_object().contains("reqId"));
}

TEST_F(RoundTrips, NoAnswerInTimeAndLateAnswersChangeNothing) {
  const auto r = run_on(pool.get_executor(), window_round_trip(st, env, none, "coord-link", bj::object{},
                                                               std::chrono::milliseconds(20)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kWindowDidNotAnswer);
  // A fresh state numbers from 0, so the lapsed request was cw0. Its entry went with the time-out,
  // and the late reply finds no taker.
  EXPECT_FALSE(st.window_reply("cw0", bj::object{}));
  EXPECT_TRUE(st.pendingWindow.copy().empty());
}

TEST_F(RoundTrips, APassedDeadlineStillEmitsAndFailsAtOnce) {
  // The deadline passed a second ago while the wait allows an hour. The earlier bound has to win,
  // or the test would hang.
  const RequestContext ctx{.deadline = Clock::now() - std::chrono::seconds(1)};
  const auto r = run_on(pool.get_executor(),
                        window_round_trip(st, env, ctx, "coord-link", bj::object{}, std::chrono::hours(1)));
  EXPECT_FALSE(r);
  EXPECT_EQ(env.events_named("coord-link").size(), 1u);
}

TEST_F(RoundTrips, ScreenRequestsTakeLinesOrNothing) {
  env.on_emit = [this](const testing::Event& e) {
    if (e.name != "coord-screen") return;
    const std::string id(e.payload.at("reqId").as_string());
    if (e.payload.at("sessionId") == "viewed")
      st.screen_reply(id, std::vector<std::string>{"a", "b"});
    else
      st.screen_reply(id, std::nullopt);  // the window has no view of this pane
  };
  EXPECT_EQ(run_on(pool.get_executor(), request_screen(st, env, none, "viewed", 40)),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run_on(pool.get_executor(), request_screen(st, env, none, "hidden", 40)), std::nullopt);
  EXPECT_EQ(env.events_named("coord-screen")[0].payload.at("max"), 40);
}

TEST_F(RoundTrips, AResetEndsEveryWaitAtOnce) {
  auto waiting = boost::asio::co_spawn(
      pool, window_round_trip(st, env, none, "coord-app", bj::object{}, std::chrono::hours(1)),
      boost::asio::use_future);
  while (st.pendingWindow.copy().empty()) std::this_thread::yield();
  // Comes only after the loop above has seen the entry. A reset before that would find nothing to
  // end, and the wait would last its full hour.
  st.reset();
  const auto r = waiting.get();
  EXPECT_FALSE(r);
}

// Answers race their waiter's time-out: whichever removes the table entry
// first wins, and an answer the table took is always the waiter's result.
TEST_F(RoundTrips, AnAnswerThatWonTheTableIsNeverLost) {
  // A fixed seed repeats the same delays on each run, though thread timing still varies.
  std::mt19937 rng(7);
  int answered = 0, lapsed = 0;
  for (int i = 0; i < 300; ++i) {
    // A promise can be set only once, so each round needs its own, with a handler that refers to
    // it.
    std::promise<std::string> id_seen;
    auto id_future = id_seen.get_future();
    env.on_emit = [&](const testing::Event& e) {
      if (e.name == "coord-link") id_seen.set_value(std::string(e.payload.at("reqId").as_string()));
    };
    auto trip = boost::asio::co_spawn(
        pool, window_round_trip(st, env, none, "coord-link", bj::object{}, std::chrono::microseconds(500)),
        boost::asio::use_future);
    const std::string id = id_future.get();
    // Sleeps 0 to 999 microseconds against a time-out of 500, so replies fall on both sides of it
    // and close to it.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
    const bool delivered = st.window_reply(id, bj::object{{"n", i}});
    const auto r = trip.get();
    // Checks both directions: an accepted reply must reach the waiter, and a refused one must
    // leave it with an error.
    ASSERT_EQ(delivered, r.has_value()) << "iteration " << i;
    if (r) {
      EXPECT_EQ(r->at("n"), i);
    }
    (delivered ? answered : lapsed)++;
  }
  EXPECT_TRUE(st.pendingWindow.copy().empty());
  // Prints the split, since a run with nearly all rounds on one side has hardly tried the race.
  std::printf("answered %d, lapsed %d\n", answered, lapsed);
}

}  // namespace
}  // namespace corvella::coord
