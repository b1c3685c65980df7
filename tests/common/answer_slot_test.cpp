#include "common/answer_slot.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

using corvella::common::AnswerSlot;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// A request table as the link keeps one: the answering side takes the
// entry and gives under the lock; a waiter whose time ran out withdraws.
struct Table {
  std::mutex mu;
  std::map<int, AnswerSlot<std::string>> pending;

  bool answer(int id, std::string text) {
    std::lock_guard lock(mu);
    auto it = pending.find(id);
    if (it == pending.end()) return false;
    it->second.give(std::move(text));
    pending.erase(it);
    return true;
  }
  bool withdraw(int id) {
    std::lock_guard lock(mu);
    return pending.erase(id) > 0;
  }
};

// Runs one wait on a fresh context; `before_withdraw` runs at the moment
// the time is up, before the waiter takes the lock.
template <typename F>
std::optional<std::string> wait_once(Table& table, std::chrono::milliseconds limit, F before_withdraw) {
  asio::io_context io;
  AnswerSlot<std::string> slot(io.get_executor());
  table.pending.emplace(1, slot);
  std::optional<std::string> got{"unset"};
  auto withdraw = [&] {
    before_withdraw();
    return table.withdraw(1);
  };
  auto wait = [&]() -> asio::awaitable<void> { got = co_await slot.wait_for(limit, withdraw); };
  asio::co_spawn(io, wait, asio::detached);
  io.run();
  return got;
}

TEST(AnswerSlot, AnAnswerBeforeTheLimitIsReturned) {
  Table table;
  asio::io_context io;
  AnswerSlot<std::string> slot(io.get_executor());
  table.pending.emplace(2, slot);
  std::optional<std::string> result;
  auto wait = [&]() -> asio::awaitable<void> {
    result = co_await slot.wait_for(10s, [&] { return table.withdraw(2); });
  };
  asio::co_spawn(io, wait, asio::detached);
  std::thread answerer([&] { table.answer(2, "hello"); });
  io.run();
  answerer.join();
  EXPECT_EQ(result, "hello");
  EXPECT_TRUE(table.pending.empty());
}

TEST(AnswerSlot, NoAnswerEndsTheWaitEmptyAndWithdrawn) {
  Table table;
  EXPECT_EQ(wait_once(table, 20ms, [] {}), std::nullopt);
  EXPECT_TRUE(table.pending.empty());
  EXPECT_FALSE(table.answer(1, "late")) << "a late answer finds no entry, so its sender knows nobody waits";
}

TEST(AnswerSlot, AnAnswerLandingAsTheTimeRunsOutIsNotLost) {
  Table table;
  bool answered = false;
  auto got = wait_once(table, 20ms, [&] { answered = table.answer(1, "just in time"); });
  EXPECT_TRUE(answered);
  EXPECT_EQ(got, "just in time");
}

}  // namespace
