// Desktop notifications against a private session bus with a stand-in
// notification server that records every Notify call.

#include "shell/desktop_notifier.hpp"
#include "support/build_paths.hpp"
#include "support/bus_service.hpp"
#include "support/patience.hpp"
#include "support/private_bus.hpp"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvella::shell {
namespace {

using testing::eventually;

// The stand-in server, a process of its own; its printed lines are kept.
class FakeServer : public testing::BusService {
 public:
  explicit FakeServer(std::string mode = "answer")
      : BusService({(corvella::testing::source_dir() / "tests/support/fake_notification_server.py").string(),
                    std::move(mode)}) {}
};

// An answer that arrives on the notifier's thread.
template <typename T>
struct Slot {
  std::mutex mu;
  std::optional<T> value;
  void set(T v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
  std::optional<T> get() {
    std::lock_guard lock(mu);
    return value;
  }
};

TEST(DesktopNotifier, ShowsThroughTheServerWithTheProgramsName) {
  testing::PrivateBus bus;
  FakeServer server;
  ASSERT_TRUE(server.ready());
  DesktopNotifier notifier("Corvella", "com.thalmere.corvella");

  Slot<bool> available;
  notifier.available([&](bool yes) { available.set(yes); });
  ASSERT_TRUE(eventually([&] { return available.get().has_value(); }));
  EXPECT_TRUE(*available.get());

  Slot<std::string> shown;
  notifier.show("Waiting for input", "build — Do you want to proceed?",
                [&](auto r) { shown.set(r ? "ok" : r.error()); });
  ASSERT_TRUE(eventually([&] { return shown.get().has_value(); }));
  EXPECT_EQ(*shown.get(), "ok");
  ASSERT_TRUE(eventually([&] { return server.lines().size() == 2; }));
  EXPECT_EQ(
      server.lines()[1],
      R"({"app": "Corvella", "summary": "Waiting for input", "body": "build \u2014 Do you want to proceed?", )"
      R"("desktopEntry": "com.thalmere.corvella"})");
}

// The line a server in the given mode records for a question holding
// markup characters. Once per test: the notification library stays with
// the first bus it met, and each test runs in a program of its own.
std::string recorded_question(const std::string& mode) {
  testing::PrivateBus bus;
  FakeServer server(mode);
  if (!server.ready()) return "server not ready";
  DesktopNotifier notifier("Corvella", "com.thalmere.corvella");
  Slot<std::string> shown;
  notifier.show("Waiting for input", "deploy — Continue with <b>make</b> & <i>deploy</i>?",
                [&](auto r) { shown.set(r ? "ok" : r.error()); });
  if (!eventually([&] { return shown.get().has_value(); })) return "no answer";
  if (*shown.get() != "ok") return *shown.get();
  if (!eventually([&] { return server.lines().size() == 2; })) return "nothing recorded";
  return server.lines()[1];
}

TEST(DesktopNotifier, ABodyForAServerThatReadsMarkupIsEscapedWhole) {
  EXPECT_THAT(recorded_question("markup"),
              ::testing::HasSubstr(
                  R"("body": "deploy \u2014 Continue with &lt;b&gt;make&lt;/b&gt; &amp; &lt;i&gt;deploy&lt;/i&gt;?")"));
}

TEST(DesktopNotifier, ABodyForAPlainTextServerIsSentAsItIs) {
  EXPECT_THAT(recorded_question("answer"),
              ::testing::HasSubstr(R"("body": "deploy \u2014 Continue with <b>make</b> & <i>deploy</i>?")"));
}

TEST(DesktopNotifier, NoServerMeansNotAvailable) {
  testing::PrivateBus bus;
  DesktopNotifier notifier("Corvella", "com.thalmere.corvella");
  Slot<bool> available;
  notifier.available([&](bool yes) { available.set(yes); });
  ASSERT_TRUE(eventually([&] { return available.get().has_value(); }));
  EXPECT_FALSE(*available.get());
  Slot<bool> shown;
  notifier.show("t", "b", [&](auto r) { shown.set(r.has_value()); });
  ASSERT_TRUE(eventually([&] { return shown.get().has_value(); }));
  EXPECT_FALSE(*shown.get());
}

TEST(DesktopNotifier, AServerThatNeverAnswersHoldsOnlyTheNotifiersThread) {
  testing::PrivateBus bus;
  FakeServer server("silent");
  ASSERT_TRUE(server.ready());
  DesktopNotifier notifier("Corvella", "com.thalmere.corvella");
  Slot<bool> available, shown;
  // Both calls return to the caller (the GTK thread in the program) while
  // the server sits on the first one.
  notifier.available([&](bool yes) { available.set(yes); });
  notifier.show("t", "b", [&](auto r) { shown.set(r.has_value()); });
  EXPECT_FALSE(available.get().has_value());
  // Once the server is gone the stuck call fails, and the queue goes on.
  server.end();
  ASSERT_TRUE(eventually([&] { return shown.get().has_value(); }));
  EXPECT_EQ(available.get(), std::optional<bool>(false));
  EXPECT_FALSE(*shown.get());
}

}  // namespace
}  // namespace corvella::shell
