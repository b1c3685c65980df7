#include "shell/event_hub.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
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
        [this](const std::string& label, EventBatch batch, std::function<void()> done) {
          scripts.emplace_back(label, EventHub::script_of(batch));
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

// Payloads are written as JSON text here; they reach the hub the only
// way any payload does, as values through the program's writer.
boost::json::value value_of(std::string_view payload) {
  auto v = json::parse(payload);
  EXPECT_TRUE(v) << payload;
  return v ? std::move(*v) : boost::json::value(nullptr);
}
void send(EventHub& hub, std::string_view event, std::string payload) {
  hub.emit(event, value_of(payload));
}
void send_to(EventHub& hub, std::string_view label, std::string_view event, std::string payload) {
  hub.emit_to(label, event, value_of(payload));
}

int count(const std::string& s, std::string_view needle) {
  int n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

// Runs delivery scripts, in order, the way a page would: against a page
// entry that records every call as the JSON text of [handler, record].
// `throwing` names a handler that throws instead, as a broken page handler would.
std::vector<std::string> deliveries(const std::vector<std::string>& scripts, double throwing = -1) {
  JSCContext* js = jsc_context_new();
  std::string prelude = fmt::format(
      "var window = globalThis, calls = [], console = {{ error() {{}} }};"
      "window.__corvellaEvent = function (h, r) {{ if (h === {}) throw new Error('broken');"
      " calls.push(JSON.stringify([h, r], (k, v) => v instanceof Uint8Array ? ['bytes', ...v] : v)); }};",
      throwing);
  std::vector<std::string> out;
  auto run = [&](const std::string& code) {
    JSCValue* v = jsc_context_evaluate(js, code.data(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(js)) {
      ADD_FAILURE() << "script failed: " << jsc_exception_get_message(e);
      jsc_context_clear_exception(js);
    }
    return v;
  };
  g_object_unref(run(prelude));
  for (const auto& script : scripts) g_object_unref(run(script));
  JSCValue* calls = run("calls.join('\\n')");
  gchar* text = jsc_value_to_string(calls);
  std::string all = text;
  g_free(text);
  g_object_unref(calls);
  g_object_unref(js);
  for (std::size_t at = 0; !all.empty() && at <= all.size();) {
    auto end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> scripts_of(const FakeLoop& loop, std::string_view label = "main") {
  std::vector<std::string> out;
  for (const auto& [l, script] : loop.scripts)
    if (l == label) out.push_back(script);
  return out;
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
  EXPECT_EQ(
      deliveries(scripts_of(loop)),
      (std::vector<std::string>{
          fmt::format(R"([7,{{"event":"open-cwd","id":{},"payload":{{"cwd":"/srv","agent":null}}}}])", a),
          fmt::format(R"([8,{{"event":"open-cwd","id":{},"payload":{{"cwd":"/srv","agent":null}}}}])", b)}));
  // Both listeners hear it, from one copy of the payload in the script.
  EXPECT_EQ(count(loop.scripts[0].second, R"("/srv")"), 1);
}

TEST(EventHub, AClosedHubDropsWhatWaitsAndWhatComesLater) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "x", {}, 1);
  send(hub, "x", "1");  // queued, its flush not yet run
  hub.close();
  loop.run_posted();
  EXPECT_TRUE(loop.scripts.empty()) << "what waited was dropped";
  send(hub, "x", "2");
  hub.emit_bytes_to("main", "x", "s1", "bytes");
  EXPECT_TRUE(loop.posted.empty()) << "a closed hub posts nothing more";
  loop.run_posted();
  EXPECT_TRUE(loop.scripts.empty());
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
  EXPECT_EQ(deliveries(scripts_of(loop, "review")),
            (std::vector<std::string>{R"([1,{"event":"x","id":2,"payload":1}])",
                                      R"([1,{"event":"x","id":2,"payload":3}])"}));
  EXPECT_EQ(deliveries(scripts_of(loop, "main")),
            (std::vector<std::string>{R"([1,{"event":"x","id":1,"payload":3}])"}));
}

TEST(EventHub, LabelTargetedListenerSkipsEventsForOtherWindows) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "x", ListenTarget{"review"}, 1);
  send_to(hub, "main", "x", "1");  // sent to main, the listener wants review's
  send(hub, "x", "2");             // sent to all: heard
  loop.run_posted();
  EXPECT_EQ(deliveries(scripts_of(loop)),
            (std::vector<std::string>{R"([1,{"event":"x","id":1,"payload":2}])"}));
}

TEST(EventHub, BatchesWhileScriptsAreInFlightAndKeepsOrder) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "ssh-data", {}, 1);
  // Each event goes out at once while fewer than the most scripts are out.
  for (int i = 0; i < EventHub::kMaxInFlight; ++i) {
    send(hub, "ssh-data", std::to_string(i));
    loop.run_posted();
  }
  ASSERT_EQ(loop.scripts.size(), std::size_t(EventHub::kMaxInFlight));
  // While they run, a burst arrives: it must go as one script, once one is done.
  for (int i = EventHub::kMaxInFlight; i < 50; ++i) {
    send(hub, "ssh-data", std::to_string(i));
    loop.run_posted();
  }
  EXPECT_EQ(loop.scripts.size(), std::size_t(EventHub::kMaxInFlight));
  loop.finish_one();
  ASSERT_EQ(loop.scripts.size(), std::size_t(EventHub::kMaxInFlight) + 1);
  std::vector<std::string> want;
  for (int i = 0; i < 50; ++i)
    want.push_back(fmt::format(R"([1,{{"event":"ssh-data","id":1,"payload":{}}}])", i));
  EXPECT_EQ(deliveries(scripts_of(loop)), want);
}

TEST(EventHub, LargeBacklogSplitsIntoBoundedBatchesWithNothingLost) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "ssh-data", {}, 1);
  hub.listen("main", "ssh-data", {}, 2);
  auto payload = [](int i) { return fmt::format(R"({{"i":{},"b64":"{}"}})", i, std::string(87384, 'A')); };
  for (int i = 0; i < 100; ++i) send(hub, "ssh-data", payload(i));
  loop.run_posted();
  while (!loop.pending_done.empty()) {
    EXPECT_LE(loop.scripts.back().second.size(), EventHub::kMaxBatch + payload(0).size() + 400);
    loop.finish_one();
  }
  EXPECT_GT(loop.scripts.size(), 1u);
  auto got = deliveries(scripts_of(loop));
  ASSERT_EQ(got.size(), 200u);
  for (int i = 0; i < 100; ++i)
    for (int h : {0, 1})
      EXPECT_TRUE(got[2 * i + h].starts_with(
          fmt::format(R"([{},{{"event":"ssh-data","id":{},"payload":{{"i":{},"b64":"AAAA)", h + 1, h + 1, i)))
          << i << " " << h;
}

TEST(EventHub, QueuedEventsGoInScriptsOfBoundedCodeInOrder) {
  // Events of every size around the code bound, and past it, queued while
  // the page is busy: every event arrives once, in order, with its text,
  // and a script holds code past the bound only by the event that passes it.
  for (std::size_t size :
       {std::size_t(1), std::size_t(100), EventHub::kMaxCode / 3, EventHub::kMaxCode / 2 - 40,
        EventHub::kMaxCode - 90, EventHub::kMaxCode, EventHub::kMaxCode + 1, 2 * EventHub::kMaxCode}) {
    for (int shift = -3; shift <= 3; ++shift) {
      FakeLoop loop;
      EventHub hub = loop.make();
      hub.add_window("main");
      hub.listen("main", "delta", {}, 1);
      std::vector<std::string> want;
      std::size_t largest = 0;
      for (int i = 0; i < 12; ++i) {
        // Sizes vary by event, so cuts fall at every place around the bound.
        const std::size_t n = std::max<std::ptrdiff_t>(1, std::ptrdiff_t(size) + shift * (i % 4));
        std::string payload = fmt::format(R"(["{}","{}"])", i, std::string(n, char('a' + i)));
        largest = std::max(largest, payload.size());
        want.push_back(fmt::format(R"([1,{{"event":"delta","id":1,"payload":{}}}])", payload));
        send(hub, "delta", std::move(payload));
      }
      loop.run_posted();
      while (!loop.pending_done.empty()) loop.finish_one();
      // All were queued before the first went: a script ends at the bound or with the queue.
      for (std::size_t k = 0; k < loop.scripts.size(); ++k) {
        const std::string& script = loop.scripts[k].second;
        EXPECT_LT(script.size(), EventHub::kMaxCode + largest + 400) << size << " " << shift << " " << k;
        if (k + 1 < loop.scripts.size())
          EXPECT_GE(script.size(), EventHub::kMaxCode) << size << " " << shift << " " << k;
      }
      EXPECT_EQ(deliveries(scripts_of(loop)), want) << size << " " << shift;
    }
  }
}

TEST(EventHub, AHandlerThatThrowsCostsNoOtherDelivery) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "x", {}, 1);
  hub.listen("main", "x", {}, 2);
  send(hub, "x", "1");
  send(hub, "x", "2");
  loop.run_posted();
  EXPECT_EQ(deliveries(scripts_of(loop), 1),
            (std::vector<std::string>{R"([2,{"event":"x","id":2,"payload":1}])",
                                      R"([2,{"event":"x","id":2,"payload":2}])"}));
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
  while (!loop.pending_done.empty()) loop.finish_one();
  auto got = deliveries(scripts_of(loop));
  ASSERT_EQ(got.size(), 800u);
  for (int t = 0; t < 4; ++t) {
    int next = 0;
    for (const auto& d : got)
      if (d.find(fmt::format(R"("payload":{{"t":{},)", t)) != std::string::npos) {
        EXPECT_NE(d.find(fmt::format(R"("i":{}}})", next)), std::string::npos) << d;
        ++next;
      }
    EXPECT_EQ(next, 200);
  }
}

TEST(EventHub, PaneOutputArrivesAsItsExactBytesOnceInTheBatch) {
  FakeLoop loop;
  EventHub hub = loop.make();
  hub.add_window("main");
  hub.listen("main", "ssh-data", {}, 4);
  hub.listen("main", "ssh-data", {}, 5);
  // Every kind of byte: NUL, controls, the quote and backslash of the
  // literal, line ends, ESC, and bytes above 0x7f.
  const std::string output("a\0\x01\"\\\r\n\x1b[0m\x7f\x80\xc3\xa9\xff", 16);
  hub.emit_bytes_to("main", "ssh-data", "s\"1", output);
  hub.emit_bytes_to("main", "ssh-data", "s2", "");
  // Output after other output in one batch: its own bytes, not its neighbours'.
  hub.emit_bytes_to("main", "ssh-data", "s3", "tail");
  loop.run_posted();
  std::string want_bytes = "\"bytes\"";
  for (unsigned char c : output) want_bytes += fmt::format(",{}", static_cast<int>(c));
  EXPECT_EQ(
      deliveries(scripts_of(loop)),
      (std::vector<std::string>{
          fmt::format(R"([4,{{"event":"ssh-data","id":1,"payload":{{"sessionId":"s\"1","bytes":[{}]}}}}])",
                      want_bytes),
          fmt::format(R"([5,{{"event":"ssh-data","id":2,"payload":{{"sessionId":"s\"1","bytes":[{}]}}}}])",
                      want_bytes),
          R"([4,{"event":"ssh-data","id":1,"payload":{"sessionId":"s2","bytes":["bytes"]}}])",
          R"([5,{"event":"ssh-data","id":2,"payload":{"sessionId":"s2","bytes":["bytes"]}}])",
          R"([4,{"event":"ssh-data","id":1,"payload":{"sessionId":"s3","bytes":["bytes",116,97,105,108]}}])",
          R"([5,{"event":"ssh-data","id":2,"payload":{"sessionId":"s3","bytes":["bytes",116,97,105,108]}}])"}));
  // The bytes are in the script once, however many listeners hear them.
  ASSERT_EQ(loop.scripts.size(), 1u);
  EXPECT_EQ(count(loop.scripts[0].second, base64::encode(output + "tail")), 1);
}

TEST(EventHub, TextThatIsNotUtf8ReachesThePageAsReplacementCharacters) {
  // Each kind of byte run that is not UTF-8, in an event's payload and in
  // a pane's session id, goes out in a script that is UTF-8 through and
  // through, and the page reads U+FFFD where each invalid run was.
  const std::vector<std::string> outside = {
      "\x80",         "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xc3",
      "\xf0\x9f\x98", "\xfe",     "\xff",         "caf\xe9.txt",  std::string("a\0b", 3)};
  for (const std::string& bytes : outside) {
    SCOPED_TRACE(base64::encode(bytes));
    FakeLoop loop;
    EventHub hub = loop.make();
    hub.add_window("main");
    hub.listen("main", "sftp-file-done", {}, 1);
    hub.listen("main", "ssh-data", {}, 2);
    hub.emit("sftp-file-done", boost::json::value{{"name", bytes}, {"error", "at " + bytes}});
    hub.emit_bytes_to("main", "ssh-data", bytes, bytes);
    loop.run_posted();
    for (const auto& [label, script] : loop.scripts) EXPECT_TRUE(common::is_valid_utf8(script));
    std::string shown;
    json::write_string(shown, common::decode_utf8_lossy(bytes));
    std::string output = "\"bytes\"";
    for (unsigned char c : bytes) output += fmt::format(",{}", static_cast<int>(c));
    EXPECT_EQ(
        deliveries(scripts_of(loop)),
        (std::vector<std::string>{
            fmt::format(R"([1,{{"event":"sftp-file-done","id":1,"payload":{{"name":{},"error":"at {}"}}}}])",
                        shown, shown.substr(1, shown.size() - 2)),
            fmt::format(R"([2,{{"event":"ssh-data","id":2,"payload":{{"sessionId":{},"bytes":[{}]}}}}])",
                        shown, output)}));
  }
}

}  // namespace
}  // namespace corvella::shell
