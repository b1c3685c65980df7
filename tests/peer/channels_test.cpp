/*
 * Checks the letter queue, the stop signal and the request slots, including what a dropped end or
 * permit does. The queue and signal tests run coroutines on a two-thread pool and follow them
 * through futures; the timed waits use kPatience, so a missed wake-up shows as a failed check. The
 * slots need no pool.
 */
#include "peer/channels.hpp"

#include "support/patience.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace corvella::peer {
namespace {

using corvella::testing::kPatience;

TEST(LetterQueue, KeepsOrderAndClosesWhenTheLastSenderGoes) {
  boost::asio::thread_pool pool{2};
  auto [tx, rx] = make_queue<int>();
  // The receiver is passed as an argument, not captured: it then lives in the coroutine frame,
  // while the lambda is gone once this statement ends.
  auto drained = boost::asio::co_spawn(
      pool,
      [](QueueReceiver<int> q) -> boost::asio::awaitable<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await q.receive()) got.push_back(*v);
        co_return got;
      }(rx),
      boost::asio::use_future);
  {
    QueueSender<int> copy = tx;
    // Odd numbers go through the copy and even ones through tx, so two senders must feed one queue
    // in send order.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE((i % 2 ? copy : tx).send(i));
    tx = {};
    // One copy is still there: the queue stays open.
    EXPECT_FALSE(rx.closed());
    EXPECT_TRUE(copy.send(1000));
  }
  // The last sender died with the block above, which ends the receive loop. ASSERT, because get()
  // would block on an unfinished drain.
  ASSERT_EQ(drained.wait_for(kPatience), std::future_status::ready);
  const auto got = drained.get();
  ASSERT_EQ(got.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  pool.join();
}

TEST(LetterQueue, SendingIntoAClosedQueueFails) {
  auto [tx, rx] = make_queue<int>();
  rx.close();
  EXPECT_FALSE(tx.send(1));
}

TEST(StopSignal, RaisingWakesEveryWaiterAndDroppingCountsToo) {
  boost::asio::thread_pool pool{2};
  auto [tx, rx] = make_stop_signal();
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(boost::asio::co_spawn(pool, rx.wait(), boost::asio::use_future));
  tx.raise();
  for (auto& w : waiters) EXPECT_EQ(w.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(rx.raised());
  // A signal raised before anyone waits is seen at once.
  EXPECT_EQ(boost::asio::co_spawn(pool, rx.wait(), boost::asio::use_future).wait_for(kPatience),
            std::future_status::ready);

  // Dropping the sender unraised ends the wait too; raised() stays false, so sender_gone() tells
  // the two endings apart.
  auto [dropped_tx, dropped_rx] = make_stop_signal();
  auto waiting = boost::asio::co_spawn(pool, dropped_rx.wait(), boost::asio::use_future);
  { StopSender gone = std::move(dropped_tx); }
  EXPECT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(dropped_rx.raised());
  EXPECT_TRUE(dropped_rx.sender_gone());
  pool.join();
}

TEST(RequestSlots, EightAtOnceAndAFreedSlotCanBeTakenAgain) {
  RequestSlots slots;
  std::vector<RequestSlots::Permit> held;
  for (int i = 0; i < RequestSlots::kSlots; ++i) {
    auto p = slots.try_take();
    ASSERT_TRUE(p) << i;
    held.push_back(std::move(*p));
  }
  EXPECT_FALSE(slots.try_take());
  held.pop_back();
  EXPECT_EQ(slots.available(), 1);
  // This permit stays in scope, so the copy below finds no slot free.
  auto again = slots.try_take();
  EXPECT_TRUE(again);
  // Copies of the link's slots share one count.
  RequestSlots copy = slots;
  EXPECT_FALSE(copy.try_take());
}

}  // namespace
}  // namespace corvella::peer
