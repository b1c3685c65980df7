// The tray host watch against a private session bus with a stand-in
// StatusNotifierWatcher: it appears, says whether a host is registered,
// changes its mind, and goes away.

#include "shell/tray_host.hpp"
#include "support/private_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvella::shell {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface></node>";

// The stand-in watcher, on a connection of its own.
class FakeWatcher {
 public:
  explicit FakeWatcher(const testing::PrivateBus& bus, bool host) : host_(host) {
    conn_ = bus.connect();
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The slots are method call, property read and property write; only reading is needed.
    static const GDBusInterfaceVTable vtable = {nullptr, &FakeWatcher::get_property, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name appear can
    // read the property at once.
    g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The registration holds its own reference to the interface description, so this one can go.
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() { leave(); }

  void set_host(bool host) {
    // Changed before the signal is sent, so a reader that asks for the property on hearing the
    // signal gets the new value.
    host_ = host;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host));
    g_dbus_connection_emit_signal(
        conn_, nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.kde.StatusNotifierWatcher", &changed, nullptr), nullptr);
  }

  void leave() {
    // The test may call this before the destructor does; the null connection makes the second call
    // do nothing.
    if (!conn_) return;
    // The name is given up while the connection is still open, and the connection is released
    // last.
    g_bus_unown_name(owner_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    conn_ = nullptr;
  }

 private:
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GError**, gpointer data) {
    return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host_);
  }

  GDBusConnection* conn_ = nullptr;
  guint owner_ = 0;
  bool host_;
};

// The settling waits look for a report that must not come: two seconds.
constexpr std::chrono::seconds kSettle{2};

TEST(TrayHostWatch, FollowsTheWatcherAndItsHost) {
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  std::vector<bool> seen;
  TrayHostWatch watch([&](bool available) { seen.push_back(available); });
  testing::pump_until([] { return false; }, kSettle);  // settles on "no watcher" without a report
  EXPECT_FALSE(watch.available());
  // The watch starts out as unavailable and finding no watcher is no change, so nothing is
  // reported.
  EXPECT_TRUE(seen.empty());

  FakeWatcher watcher(bus, true);
  ASSERT_TRUE(testing::pump_until([&] { return watch.available(); }));

  watcher.set_host(false);
  ASSERT_TRUE(testing::pump_until([&] { return !watch.available(); }));
  watcher.set_host(true);
  ASSERT_TRUE(testing::pump_until([&] { return watch.available(); }));

  watcher.leave();
  ASSERT_TRUE(testing::pump_until([&] { return !watch.available(); }));
  // One report for each change, in order: watcher with host, host gone, host back, watcher gone.
  // The initial state is not among them.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST(TrayHostWatch, AWatcherWithoutAHostShowsNothing) {
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  // Here the watcher exists before the watch starts, so its first look already finds one, but
  // without a host.
  FakeWatcher watcher(bus, false);
  std::vector<bool> seen;
  TrayHostWatch watch([&](bool available) { seen.push_back(available); });
  // The condition is never true, so this pumps for the full two seconds and gives a wrong report
  // time to arrive.
  testing::pump_until([] { return false; }, kSettle);
  EXPECT_FALSE(watch.available());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace corvella::shell
