// The tray host watch against a private session bus with a stand-in
// StatusNotifierWatcher: it appears, says whether a host is registered,
// changes its mind, and goes away.

#include "shell/tray_host.hpp"
#include "support/patience.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvella::shell {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface></node>";

// A dbus-daemon of our own, so that the test owns names nobody else sees.
class PrivateBus {
 public:
  PrivateBus() {
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_,
                                  nullptr, &out, nullptr, &error)) {
      g_clear_error(&error);
      return;
    }
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out);
    address_ = line;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

// The stand-in watcher, on a connection of its own.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address, bool host) : host_(host) {
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, &FakeWatcher::get_property, nullptr, {}};
    g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakeWatcher() { leave(); }

  void set_host(bool host) {
    host_ = host;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host));
    g_dbus_connection_emit_signal(
        conn_, nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.kde.StatusNotifierWatcher", &changed, nullptr), nullptr);
  }

  void leave() {
    if (!conn_) return;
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

// Runs the main loop until `done` holds or `limit` passes.
template <typename Pred>
bool pump_until(Pred done, std::chrono::milliseconds limit = corvella::testing::kPatience) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(TrayHostWatch, FollowsTheWatcherAndItsHost) {
  PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  std::vector<bool> seen;
  TrayHostWatch watch([&](bool available) { seen.push_back(available); });
  pump_until([] { return false; }, std::chrono::seconds(2));  // settles on "no watcher" without a report
  EXPECT_FALSE(watch.available());
  EXPECT_TRUE(seen.empty());

  FakeWatcher watcher(bus.address(), true);
  ASSERT_TRUE(pump_until([&] { return watch.available(); }));

  watcher.set_host(false);
  ASSERT_TRUE(pump_until([&] { return !watch.available(); }));
  watcher.set_host(true);
  ASSERT_TRUE(pump_until([&] { return watch.available(); }));

  watcher.leave();
  ASSERT_TRUE(pump_until([&] { return !watch.available(); }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

TEST(TrayHostWatch, AWatcherWithoutAHostShowsNothing) {
  PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon is not available";
  FakeWatcher watcher(bus.address(), false);
  std::vector<bool> seen;
  TrayHostWatch watch([&](bool available) { seen.push_back(available); });
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_FALSE(watch.available());
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace corvella::shell
