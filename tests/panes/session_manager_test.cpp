#include "panes/session_manager.hpp"
#include "panes/pane_flow.hpp"
#include "panes/pending_input.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvella::panes {
namespace {

struct Pane {
  PaneInputReceiver rx;
  std::shared_ptr<PaneFlow> flow = std::make_shared<PaneFlow>();
};

Pane register_new(SessionManager& m, const std::string& id) {
  auto [tx, rx] = make_pane_input_channel();
  Pane p{std::move(rx)};
  m.register_pane(id, std::move(tx), p.flow);
  return p;
}

TEST(SessionManager, UnknownSessionAnswersTheErrorsAndChangesNothing) {
  auto pending = std::make_shared<PendingInput>();
  SessionManager m(pending);
  EXPECT_EQ(m.send_input("nope", "ls\r").error(), "no such session");
  EXPECT_EQ(m.resize("nope", 80, 24).error(), "no such session");
  m.ack("nope", 5);
  m.disconnect("nope");
  EXPECT_FALSE(pending->input_unanswered_for("nope"));
  EXPECT_TRUE(m.pane_ids().empty());
}

TEST(SessionManager, InputReachesThePaneAndMarksItPending) {
  auto pending = std::make_shared<PendingInput>();
  SessionManager m(pending);
  auto p = register_new(m, "a");
  ASSERT_TRUE(m.send_input("a", "ls\r"));
  auto got = p.rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<input::Data>(*got).bytes, "ls\r");
  EXPECT_TRUE(pending->input_unanswered_for("a"));
  // An arrow key expects no answer.
  ASSERT_TRUE(m.send_input("b", "x").error() == "no such session");
  pending->clear_input_mark("a");
  ASSERT_TRUE(m.send_input("a", "\x1b[A"));
  EXPECT_FALSE(pending->input_unanswered_for("a"));
  ASSERT_TRUE(m.send_input("a", ""));
  EXPECT_FALSE(pending->input_unanswered_for("a"));
}

TEST(SessionManager, ClosedConsumerAnswersSessionClosedAndKeepsTheEntry) {
  SessionManager m;
  auto p = register_new(m, "a");
  p.rx.close();
  EXPECT_EQ(m.send_input("a", "x").error(), "session closed");
  EXPECT_EQ(m.resize("a", 1, 1).error(), "session closed");
  EXPECT_TRUE(m.is_live("a"));
}

TEST(SessionManager, AckLowersTheCountNeverBelowZeroAndIsForwarded) {
  SessionManager m;
  auto p = register_new(m, "a");
  p.flow->add_delivered(1000);
  m.ack("a", 5000);
  EXPECT_EQ(p.flow->unacked(), 0);
  auto got = p.rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<input::Ack>(*got).bytes, 5000u);
  p.flow->add_delivered(1000);
  m.ack("a", 400);
  EXPECT_EQ(p.flow->unacked(), 600);
}

TEST(SessionManager, DisconnectSendsCloseOnceAndDropsThePane) {
  SessionManager m;
  auto p = register_new(m, "a");
  m.disconnect("a");
  m.disconnect("a");
  auto got = p.rx.recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<input::Close>(*got));
  EXPECT_FALSE(p.rx.recv());  // the manager's sender is gone: the channel ends
  EXPECT_FALSE(m.is_live("a"));
}

TEST(SessionManager, ReleasingTheInputsEndsEveryChannelWithoutAClose) {
  SessionManager m;
  auto a = register_new(m, "a");
  auto b = register_new(m, "b");
  ASSERT_TRUE(m.send_input("a", "typed").has_value());
  m.release_inputs();
  auto got = a.rx.recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<input::Data>(*got)) << "what was queued stays";
  EXPECT_FALSE(a.rx.recv()) << "then the channel ends, with no Close";
  EXPECT_FALSE(b.rx.recv());
  EXPECT_TRUE(m.pane_ids().empty());
}

TEST(SessionManager, ForgetBeforeRegisterDropsTheLateRegistration) {
  SessionManager m;
  m.forget_pane("early");
  auto p = register_new(m, "early");
  EXPECT_FALSE(p.rx.recv());  // its writer sees the channel end
  EXPECT_EQ(m.send_input("early", "x").error(), "no such session");
}

TEST(SessionManager, RemembersOnly256EndedIds) {
  SessionManager m;
  for (int i = 0; i <= 256; ++i) m.forget_pane("id" + std::to_string(i));
  auto first = register_new(m, "id0");
  EXPECT_TRUE(m.is_live("id0"));
  auto last = register_new(m, "id256");
  EXPECT_FALSE(m.is_live("id256"));
}

TEST(SessionManager, RegisteringAgainReplacesTheOldPane) {
  SessionManager m;
  auto old = register_new(m, "a");
  auto fresh = register_new(m, "a");
  EXPECT_FALSE(old.rx.recv());
  ASSERT_TRUE(m.send_input("a", "x"));
  EXPECT_TRUE(fresh.rx.recv());
}

// Short limits keep the flow tests quick; the rule is the same.
FlowLimits small_limits() {
  return {4000, 1000, std::chrono::milliseconds(200)};
}

TEST(PaneFlow, WaitsOnlyAtTheHighMark) {
  PaneFlow f(small_limits());
  f.add_delivered(3999);
  f.wait_for_ack();  // below the mark: returns at once
  EXPECT_EQ(f.unacked(), 3999);
}

TEST(PaneFlow, AckAtTheLowMarkKeepsWaitingBelowItReleases) {
  PaneFlow f({4000, 1000, std::chrono::seconds(30)});
  f.add_delivered(4000);
  auto waiter = std::async(std::launch::async, [&] { f.wait_for_ack(); });
  while (f.waiting() == 0) std::this_thread::yield();
  f.acknowledge(3000);  // leaves exactly the low mark
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  f.acknowledge(1);
  waiter.get();
  EXPECT_EQ(f.unacked(), 999);
}

TEST(PaneFlow, SilenceForgetsTheCount) {
  PaneFlow f(small_limits());
  f.add_delivered(5000);
  f.wait_for_ack();
  EXPECT_EQ(f.unacked(), 0);
}

// A slow page is not a silent one: the acknowledgement of output sent
// before a silence arrives late, after the pump has gone on. It must pay
// for that output, not for what the pump sent since; taken off the new
// count, it let the pump run a further 4 MiB ahead of the page with every
// silence, until the terminal widget threw output away and the end of a
// flood never reached the screen.
TEST(PaneFlow, LateAcknowledgementsAfterASilencePayForTheOutputBeforeIt) {
  PaneFlow f(small_limits());
  f.add_delivered(4000);
  f.wait_for_ack();  // the page is silent for a whole wait: the pump goes on
  f.add_delivered(4000);
  f.acknowledge(4000);  // the page catches up with the first 4000 bytes
  EXPECT_EQ(f.unacked(), 4000);
  f.acknowledge(3500);
  EXPECT_EQ(f.unacked(), 500);
  f.wait_for_ack();  // below the low mark: goes on at once
}

// Once a silence has let the pump go, it waits for a page that has
// acknowledged anything, however long the page then stays quiet; closing the pane, or the window, ends that wait,
// since the page will acknowledge nothing of it any more.
TEST(PaneFlow, AfterOneSilenceThePumpWaitsUntilThePaneIsClosed) {
  for (const bool whole_window : {false, true}) {
    SessionManager m;
    auto [tx, rx] = make_pane_input_channel();
    auto flow = std::make_shared<PaneFlow>(small_limits());
    m.register_pane("a", std::move(tx), flow);
    flow->add_delivered(4100);
    flow->acknowledge(100);  // the page is alive
    flow->wait_for_ack();    // a silence: let go
    flow->add_delivered(4000);
    auto waiter = std::async(std::launch::async, [&] { flow->wait_for_ack(); });
    // Many silences pass; none lets the pump go while the first 4000 are owed.
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
    if (whole_window)
      m.release_inputs();
    else
      m.disconnect("a");
    waiter.get();
    flow->add_delivered(8000);
    flow->wait_for_ack();  // a closed pane's pump never waits again
  }
}

TEST(PaneFlow, AwaitableFormFollowsTheSameRule) {
  boost::asio::io_context io;
  PaneFlow f({4000, 1000, std::chrono::seconds(30)});
  f.add_delivered(8000);
  auto done = boost::asio::co_spawn(io, f.async_wait_for_ack(), boost::asio::use_future);
  std::thread runner([&] { io.run(); });
  while (f.waiting() == 0) std::this_thread::yield();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  f.acknowledge(7500);
  done.get();
  runner.join();
  EXPECT_EQ(f.unacked(), 500);

  PaneFlow silent(small_limits());
  silent.add_delivered(5000);
  io.restart();
  auto timed_out = boost::asio::co_spawn(io, silent.async_wait_for_ack(), boost::asio::use_future);
  io.run();
  timed_out.get();
  EXPECT_EQ(silent.unacked(), 0);
}

}  // namespace
}  // namespace corvella::panes
