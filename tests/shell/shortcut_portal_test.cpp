// The global-shortcuts portal client against a private session bus with a
// stand-in portal that records every call and presses keys on request.

#include "shell/shortcut_portal.hpp"
#include "support/build_paths.hpp"
#include "support/bus_service.hpp"
#include "support/private_bus.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvella::shell {
namespace {

using testing::pump_until;

class FakePortal : public testing::BusService {
 public:
  explicit FakePortal(const char* mode = "answer")
      : BusService({(corvella::testing::source_dir() / "tests/support/fake_shortcut_portal.py").string(),
                    kPortalName, mode}) {}

  // The recorded calls of one kind, each as its JSON object.
  std::vector<boost::json::object> calls(std::string_view kind) {
    // The whole record is read again on each call, so an index keeps its meaning as the list
    // grows: calls("Close")[1] is the second close since the script started.
    std::vector<boost::json::object> out;
    for (const auto& line : lines()) {
      // This line is not JSON, and parsing it would throw.
      if (line == "ready") continue;
      auto v = boost::json::parse(line).as_object();
      if (v.at("call").as_string() == kind) out.push_back(std::move(v));
    }
    return out;
  }
};

// Gives each test a bus of its own and one connection for the client under test. The connection is
// released in TearDown, before the bus member is destroyed.
struct Fixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(bus.ok());
    connection = bus.connect();
    ASSERT_NE(connection, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed, and then the connection can still
    // be null.
    if (connection) g_object_unref(connection);
  }
  // Asks the stand-in to report a press of `id` in `session`.
  void press(const std::string& session, const char* id) {
    GDBusConnection* c = bus.connect();
    GVariant* r = g_dbus_connection_call_sync(c, kPortalName, "/org/freedesktop/portal/desktop",
                                              "org.corvella.FakePortal", "ActivateForTest",
                                              g_variant_new("(os)", session.c_str(), id), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    g_object_unref(c);
  }

  testing::PrivateBus bus;
  GDBusConnection* connection = nullptr;
};

TEST(PortalTrigger, GrabFormsBecomeTheTriggerForm) {
  struct Case {
    const char* grab;
    std::optional<std::string> trigger;
  };
  const Case cases[] = {
      {"<Control><Alt>t", "CTRL+ALT+t"},
      {"<Shift><Super>space", "SHIFT+LOGO+space"},
      {"<Primary>grave", "CTRL+grave"},
      {"F12", "F12"},
      {"<Hyper>t", std::nullopt},
      {"<Control>", std::nullopt},
  };
  // Control and Primary both become CTRL, Super becomes LOGO, and the key keeps its spelling. A
  // modifier without a counterpart, such as Hyper, or a grab without a key gives no trigger at
  // all, not a shortened one.
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(c.grab), c.trigger) << c.grab;
}

using ShortcutPortalTest = Fixture;

TEST_F(ShortcutPortalTest, NoPortalOnTheBusMeansNone) {
  EXPECT_EQ(ShortcutPortal::connect(connection), nullptr);
}

TEST_F(ShortcutPortalTest, BindsInASessionAndHearsOnlyItsOwnPresses) {
  FakePortal portal;
  ASSERT_TRUE(portal.ready());
  auto client = ShortcutPortal::connect(connection);
  ASSERT_NE(client, nullptr);
  int presses = 0;
  std::vector<std::string> failures;
  client->bind("summon", "Show or hide Corvella", "CTRL+ALT+t", [&] { ++presses; },
               [&](const std::string& why) { failures.push_back(why); });
  // bind returns before the portal has answered, so the test pumps until the call shows up in the
  // record.
  ASSERT_TRUE(pump_until([&] { return !portal.calls("BindShortcuts").empty(); }));
  const auto bound = portal.calls("BindShortcuts")[0];
  const std::string session(bound.at("session").as_string());
  // The shortcut must be bound in the session that was created just before.
  EXPECT_EQ(session, portal.calls("CreateSession")[0].at("session").as_string());
  EXPECT_EQ(boost::json::serialize(bound.at("shortcuts")),
            R"([["summon",{"description":"Show or hide Corvella","preferred_trigger":"CTRL+ALT+t"}]])");

  press(session, "summon");
  ASSERT_TRUE(pump_until([&] { return presses == 1; }));
  // Another shortcut id, or another session, is not ours.
  press(session, "other");
  press("/org/freedesktop/portal/desktop/session/x/y", "summon");
  // Of these three presses only this one matches both session and id, so the count goes from 1 to
  // 2.
  press(session, "summon");
  ASSERT_TRUE(pump_until([&] { return presses == 2; }));
  EXPECT_TRUE(failures.empty());

  // A new binding closes the old session, whose presses then do nothing.
  client->bind("summon", "Show or hide Corvella", "CTRL+ALT+k", [&] { presses += 10; }, nullptr);
  ASSERT_TRUE(pump_until([&] { return portal.calls("BindShortcuts").size() == 2; }));
  // Waited for separately from the new binding, so the test does not depend on which of the two
  // calls is recorded first.
  ASSERT_TRUE(pump_until([&] { return portal.calls("Close").size() == 1; }));
  EXPECT_EQ(portal.calls("Close")[0].at("session").as_string(), session);
  const std::string second(portal.calls("BindShortcuts")[1].at("session").as_string());
  EXPECT_NE(second, session);
  press(session, "summon");
  press(second, "summon");
  // The new callback adds 10 and the old one added 1, which tells them apart: 2 + 10 = 12, with
  // nothing added for the press in the old session.
  ASSERT_TRUE(pump_until([&] { return presses == 12; }));

  client->unbind();
  // unbind closes the current session too, which makes this the second close on record.
  ASSERT_TRUE(pump_until([&] { return portal.calls("Close").size() == 2; }));
  EXPECT_EQ(portal.calls("Close")[1].at("session").as_string(), second);
}

TEST_F(ShortcutPortalTest, ADeclinedBindingIsReported) {
  FakePortal portal("decline");
  ASSERT_TRUE(portal.ready());
  auto client = ShortcutPortal::connect(connection);
  ASSERT_NE(client, nullptr);
  std::vector<std::string> failures;
  client->bind("summon", "Show or hide Corvella", "CTRL+ALT+t", [] {},
               [&](const std::string& why) { failures.push_back(why); });
  ASSERT_TRUE(pump_until([&] { return !failures.empty(); }));
  // The text names the step that failed and then the reason, and the failure is reported exactly
  // once.
  EXPECT_EQ(failures, std::vector<std::string>{"binding the shortcut: declined"});
}

TEST_F(ShortcutPortalTest, APortalEndedWhileBindingLeavesNothingBehind) {
  FakePortal portal;
  ASSERT_TRUE(portal.ready());
  auto client = ShortcutPortal::connect(connection);
  ASSERT_NE(client, nullptr);
  bool called = false;
  // Both callbacks set the same flag, so a press or a failure reported after the drop would show.
  client->bind("summon", "d", "CTRL+ALT+t", [&] { called = true; }, [&](const std::string&) { called = true; });
  // Dropped before any answer came: the answers that follow find nobody.
  client.reset();
  // The session must be closed even though the client that asked for it no longer exists;
  // otherwise it would stay open in the portal.
  ASSERT_TRUE(pump_until([&] { return !portal.calls("Close").empty(); }));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace corvella::shell
