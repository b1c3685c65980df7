#include "shell/event_hub.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace corvella::shell {
namespace {

// A stand-in for the GTK thread: posted work and evaluations wait until
// the test runs them, so batching and ordering are visible.
struct FakeLoop {
  std::mutex mu;
  std::deque<std::function<void()>> posted;
  std::vector<std::pair<std::string, std::string>> scripts;  // label, script
  std::deque<std::function<void()>> pending_done;

  EventHub make() {
    return EventHub(
        [this](std::function<void()> fn) {
          std::lock_guard lock(mu);
          posted.push_back(std::move(fn));
        },
        [this](const std::string& label, std::string script, std::function<void()> done) {
          scripts.emplace_back(label, std::move(script));
          pending_done.push_back(std::move(done));
        });
  }
  void run_posted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (posted.empty()) return;
        fn = std::move(posted.front());
        posted.pop_front();
      }
      fn();
    }
  }
  void finish_one() {
    auto done = std::move(pending_done.front());
    pending_done.pop_front();
    done();
  }
};

// Payloads are JSON text here; the JSON-value overloads are the sink's own.
void send(EventHub& hub, std::string_view event, std::string payload) {
  hub.emit(event, std::move(payload));
}
void send_to(EventHub& hub, std::string_view label, std::string_view event, std::string payload) {
  hub.emit_to(label, event, std::move(payload));
}

int count(const std::string& s, std::string_view needle) {
  int n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST(EventHub, DeliversToEachMatchingListenerWithItsIds) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  auto a = hub.listen("main", "open-cwd", {}, 7);
  auto b = hub.listen("main", "open-cwd", {}, 8);
  hub.listen("main", "other", {}, 9);
  send_to(hub, "main", "open-cwd", R"({"cwd":"/srv","agent":null})");
  loop.run_posted();
  ASSERT_EQ(loop.scripts.size(), 1u);
  const std::string& s = loop.scripts[0].second;
  EXPECT_NE(s.find(fmt::format(
                R"(f(7,{{"event":"open-cwd","id":{},"payload":{{"cwd":"/srv","agent":null}}}}))", a)),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(fmt::format(R"(f(8,{{"event":"open-cwd","id":{},)", b)), std::string::npos) << s;
  EXPECT_EQ(count(s, "try{f("), 2);
  EXPECT_TRUE(s.starts_with("(function(f){if(typeof f!=='function')return;"));
  EXPECT_TRUE(s.ends_with("})(window.__corvellaEvent);"));
}

TEST(EventHub, EmitToReachesOneWindowEmitReachesAll) {
  FakeLoop loop;
  EventHub hub = loop.make();
  for (const char* l : {"main", "review"}) {
    hub.add_window(l);
    hub.listen(l, "x", {}, 1);
  }
  send_to(hub, "review", "x", "1");
  send_to(hub, "nowhere", "x", "2");
  send(hub, "x", "3");
  loop.run_posted();
  std::map<std::string, std::string> by_label;
  for (auto& [label, script] : loop.scripts) by_label[label] += script;
  EXPECT_EQ(count(by_label["review"], "try{f("), 2);
  EXPECT_EQ(count(by_label["main"], "try{f("), 1);
  EXPECT_NE(by_label["main"].find(R"("payload":3)"), std::string::npos);
}

TEST(EventHub, LabelTargetedListenerSkipsEventsForOtherWindows) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "x", ListenTarget{"review"}, 1);
  send_to(hub, "main", "x", "1");  // sent to main, the listener wants review's
  send(hub, "x", "2");             // sent to all: heard
  loop.run_posted();
  ASSERT_EQ(loop.scripts.size(), 1u);
  EXPECT_EQ(count(loop.scripts[0].second, "try{f("), 1);
  EXPECT_NE(loop.scripts[0].second.find(R"("payload":2)"), std::string::npos);
}

TEST(EventHub, BatchesWhileAScriptIsInFlightAndKeepsOrder) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "ssh-data", {}, 1);
  send(hub, "ssh-data", "0");
  loop.run_posted();
  ASSERT_EQ(loop.scripts.size(), 1u);
  // While the first script runs, a burst arrives: it must go as one script.
  for (int i = 1; i <= 50; ++i) {
    send(hub, "ssh-data", std::to_string(i));
    loop.run_posted();
  }
  EXPECT_EQ(loop.scripts.size(), 1u);
  loop.finish_one();
  ASSERT_EQ(loop.scripts.size(), 2u);
  const std::string& burst = loop.scripts[1].second;
  EXPECT_EQ(count(burst, "try{f("), 50);
  std::size_t last = 0;
  for (int i = 1; i <= 50; ++i) {
    auto at = burst.find(fmt::format(R"("payload":{}}})", i));
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }
}

TEST(EventHub, LargeBacklogSplitsIntoBoundedBatchesWithNothingLost) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "ssh-data", {}, 1);
  std::string payload = R"({"b64":")" + std::string(87384, 'A') + "\"}";
  for (int i = 0; i < 100; ++i) send(hub, "ssh-data", payload);
  loop.run_posted();
  int delivered = 0;
  while (!loop.pending_done.empty()) {
    const std::string& s = loop.scripts.back().second;
    EXPECT_LE(s.size(), EventHub::kMaxBatch + payload.size() + 200);
    delivered += count(s, "try{f(");
    loop.finish_one();
  }
  EXPECT_EQ(delivered, 100);
  EXPECT_GT(loop.scripts.size(), 1u);
}

TEST(EventHub, ListenersGoWithTheirPage) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  auto id = hub.listen("main", "corvella://close-requested", {}, 1);
  EXPECT_TRUE(hub.listens("main", "corvella://close-requested"));
  hub.unlisten("main", "corvella://close-requested", id);
  EXPECT_FALSE(hub.listens("main", "corvella://close-requested"));
  hub.listen("main", "x", {}, 2);
  hub.clear_listeners("main");
  send(hub, "x", "1");
  loop.run_posted();
  EXPECT_TRUE(loop.scripts.empty());
  EXPECT_EQ(hub.listen("gone", "x", {}, 1), 0u);
}

TEST(EventHub, EmitsFromManyThreadsKeepEachSendersOrder) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "e", {}, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&hub, t] {
      for (int i = 0; i < 200; ++i) send(hub, "e", fmt::format(R"({{"t":{},"i":{}}})", t, i));
    });
  for (auto& th : threads) th.join();
  loop.run_posted();
  std::string all;
  while (!loop.pending_done.empty()) {
    all += loop.scripts.back().second;
    loop.finish_one();
  }
  EXPECT_EQ(count(all, "try{f("), 800);
  for (int t = 0; t < 4; ++t) {
    std::size_t last = 0;
    for (int i = 0; i < 200; ++i) {
      auto at = all.find(fmt::format(R"({{"t":{},"i":{}}})", t, i));
      ASSERT_NE(at, std::string::npos);
      EXPECT_GT(at + 1, last);
      last = at + 1;
    }
  }
}

}  // namespace
}  // namespace corvella::shell
