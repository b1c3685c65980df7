#include "shell/teardown.hpp"

#include "support/patience.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvella::shell {
namespace {

namespace asio = boost::asio;
using testing::eventually;

TEST(Teardown, RunsTheStagesInTheirOrderWhateverOrderTheyWereAddedIn) {
  Teardown t;
  std::vector<std::string> log;
  const std::vector<std::pair<TeardownStage, std::string>> added{
      {TeardownStage::holders, "commands"},
      {TeardownStage::pool, "workers"},
      {TeardownStage::daemon_link, "link"},
      {TeardownStage::listeners, "gateway"},
      {TeardownStage::restart, "exec"},
      {TeardownStage::events, "hub"},
      {TeardownStage::ssh, "panes"},
      {TeardownStage::sftp, "browser"},
      {TeardownStage::listeners, "agent-socket"},
  };
  for (const auto& [stage, name] : added) t.add(stage, name, [&log, name = name] { log.push_back(name); });
  t.run();
  const std::vector<std::string> want{"gateway", "agent-socket", "browser",  "panes", "link",
                                      "hub",     "workers",      "commands", "exec"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(t.done().front(), "listeners/gateway");
  EXPECT_EQ(t.done().back(), "restart/exec");

  // Once only: a second run, or a step added late, does nothing.
  t.add(TeardownStage::listeners, "late", [&log] { log.push_back("late"); });
  t.run();
  EXPECT_EQ(log, want);
}

TEST(Teardown, ReleasesWhatAStepHoldsWithinItsOwnStage) {
  Teardown t;
  std::vector<std::string> log;
  struct Held {
    std::vector<std::string>* log;
    ~Held() { log->push_back("held freed"); }
  };
  std::shared_ptr<Held> held(new Held{&log});
  t.add(TeardownStage::sftp, "stop", [held] { held->log->push_back("stopped"); });
  held.reset();
  t.add(TeardownStage::pool, "workers", [&log] { log.push_back("pool"); });
  t.run();
  EXPECT_EQ(log, (std::vector<std::string>{"stopped", "held freed", "pool"}));
}

// A subsystem as the program's are: a timer armed on a strand of the pool
// (work that never ends by itself), a doorbell whose ring on release is
// the last thing its owner does, and a stop that ends the wait.
class FakeSubsystem {
 public:
  explicit FakeSubsystem(asio::any_io_executor pool)
      : strand_(asio::make_strand(pool)),
        timer_(strand_, std::chrono::steady_clock::time_point::max()),
        bell_(strand_, 1) {
    timer_.async_wait([this](boost::system::error_code) { wait_ended_ = true; });
  }
  ~FakeSubsystem() { bell_.try_send(boost::system::error_code{}); }

  // Ends its work on its strand, as the real stops do.
  void stop() {
    asio::post(strand_, [this] {
      timer_.cancel();
      stopped_on_strand_ = true;
    });
  }
  bool stopped_on_strand() const { return stopped_on_strand_.load(); }
  bool wait_ended() const { return wait_ended_.load(); }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
  std::atomic<bool> stopped_on_strand_{false};
  std::atomic<bool> wait_ended_{false};
};

TEST(Teardown, StopsSubsystemsOnTheLivePoolAndFreesTheRestBeforeThePoolGoes) {
  // Declared first, as in the program, so that it goes last.
  asio::thread_pool pool(2);
  Teardown t;
  auto stopped = std::make_shared<FakeSubsystem>(pool.get_executor());
  auto left = std::make_shared<FakeSubsystem>(pool.get_executor());
  std::atomic<bool> pool_joined{false};
  bool stop_saw_live_pool = false;
  bool freed_after_join = false;

  t.add(TeardownStage::holders, "rest", [&] {
    freed_after_join = pool_joined.load();
    left.reset();  // its doorbell rings into the stopped pool, which still exists
  });
  t.add(TeardownStage::pool, "workers", [&] {
    pool.stop();
    pool.join();
    pool_joined = true;
  });
  t.add(TeardownStage::daemon_link, "link", [&] {
    stopped->stop();
    // The stop's own work runs: the pool was still serving.
    stop_saw_live_pool = eventually([&] { return stopped->stopped_on_strand() && stopped->wait_ended(); });
    stopped.reset();
  });
  t.run();

  EXPECT_TRUE(stop_saw_live_pool);
  EXPECT_TRUE(freed_after_join);
  EXPECT_EQ(t.done(), (std::vector<std::string>{"daemon_link/link", "pool/workers", "holders/rest"}));
}

}  // namespace
}  // namespace corvella::shell
