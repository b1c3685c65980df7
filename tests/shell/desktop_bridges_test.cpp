// The dock's launcher entry and logind, each on a private bus: a stand-in
// dock listens for the Update signal, and python3-dbusmock plays logind.

#include "support/own_process.hpp"
#include "shell/desktop_bridges.hpp"

#include "support/private_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace corvella::shell {
namespace {

struct Heard {
  int updates = 0;
  std::string app;
  gint64 count = -1;
  gboolean visible = FALSE;
};

void on_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
  auto* heard = static_cast<Heard*>(data);
  const gchar* app = nullptr;
  GVariant* props = nullptr;
  // The & borrows app from params, while the @ hands out a new reference to the dictionary, which
  // is why only props is released below.
  g_variant_get(params, "(&s@a{sv})", &app, &props);
  heard->app = app;
  // A lookup that finds no such key, or a value of another type, leaves the field as it was. In
  // the second update a missing count would thus still read 3 and fail the check for 0.
  g_variant_lookup(props, "count", "x", &heard->count);
  g_variant_lookup(props, "count-visible", "b", &heard->visible);
  g_variant_unref(props);
  ++heard->updates;
}

TEST(LauncherEntry, UpdateCarriesTheCountAndItsVisibility) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  GDBusConnection* dock = bus.connect();
  GDBusConnection* program = bus.connect();
  ASSERT_TRUE(dock && program);
  Heard heard;
  // The null sender, path and first argument match anything, so interface and signal name alone
  // select. The address of heard is kept as user data and must stay valid while signals can
  // arrive.
  g_dbus_connection_signal_subscribe(dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, &heard, nullptr);
  // The subscription reaches the bus before the signal is sent.
  g_dbus_connection_call_sync(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  send_launcher_update(program, 3);
  // Writes out what is queued on the connection, so the wait below is for delivery alone.
  g_dbus_connection_flush_sync(program, nullptr, nullptr);
  ASSERT_TRUE(testing::pump_until([&] { return heard.updates == 1; }));
  EXPECT_EQ(heard.app, "application://com.thalmere.corvella.desktop");
  EXPECT_EQ(heard.count, 3);
  EXPECT_TRUE(heard.visible);
  send_launcher_update(program, 0);
  g_dbus_connection_flush_sync(program, nullptr, nullptr);
  ASSERT_TRUE(testing::pump_until([&] { return heard.updates == 2; }));
  // A count of 0 is still sent as a value; it is the visibility that hides it.
  EXPECT_EQ(heard.count, 0);
  EXPECT_FALSE(heard.visible);
  g_object_unref(dock);
  g_object_unref(program);
}

// Calls logind and hands the reply to the caller, who must release it. A failed call is recorded
// as a test failure and returns null, so callers check before they read. Floating args are taken
// over by the call.
GVariant* call(GDBusConnection* c, const char* path, const char* iface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.login1", path, iface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_TRUE(r) << method << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return r;
}

// For calls made for their effect; a failure is still recorded by call.
void call_and_drop(GDBusConnection* c, const char* path, const char* iface, const char* method,
                   GVariant* args) {
  if (GVariant* r = call(c, path, iface, method, args)) g_variant_unref(r);
}

// Counts the inhibitors that delay a shutdown and nothing else: the text must be exactly
// "shutdown", so an entry for "shutdown:sleep" would not count. A failed call gives 0.
std::size_t delay_inhibitors(GDBusConnection* c) {
  GVariant* r =
      call(c, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
  if (!r) return 0;
  GVariant* list = g_variant_get_child_value(r, 0);
  std::size_t n = 0;
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    guint32 uid = 0, pid = 0;
    g_variant_get_child(list, i, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid);
    n += std::string(what) == "shutdown" && std::string(mode) == "delay";
  }
  g_variant_unref(list);
  g_variant_unref(r);
  return n;
}

TEST(ShutdownWatch, FollowsLogindFromCachedValues) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  // Debian's python3, where python3-dbusmock is installed; logind on the
  // private bus rather than on the system bus it would claim.
  gchar* argv[] = {const_cast<gchar*>("/usr/bin/python3"),
                   const_cast<gchar*>("-m"),
                   const_cast<gchar*>("dbusmock"),
                   const_cast<gchar*>("--session"),
                   const_cast<gchar*>("--template"),
                   const_cast<gchar*>("logind"),
                   nullptr};
  GPid mock = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the process itself, and the waitpid at the
  // end could not collect it.
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                            &mock, nullptr))
      << "python3-dbusmock is needed";
  GDBusConnection* c = bus.connect();
  // The spawn returns before the mock is on the bus. The question goes to the bus daemon and not
  // through call(), which addresses logind and would record a failure for each try made too early.
  ASSERT_TRUE(testing::pump_until([&] {
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.freedesktop.login1"), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has == TRUE;
  }));
  // The session exists, and XDG_SESSION_ID names it, before the watch starts; the sign-out at the
  // end changes this same session.
  call_and_drop(c, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                g_variant_new("(ssusb)", "c7", "seat0", static_cast<guint32>(::getuid()), "tester", TRUE));
  ::setenv("XDG_SESSION_ID", "c7", 1);

  start_shutdown_watch(c);
  EXPECT_TRUE(testing::pump_until([&] { return delay_inhibitors(c) == 1; })) << "no delay inhibitor";
  EXPECT_FALSE(os_shutting_down());

  // Has the mock emit PrepareForShutdown with one boolean: true announces a shutdown, false calls
  // it off. The "av" in the format consumes the builder, so it needs no clearing.
  auto prepare = [&](bool on) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(on));
    call_and_drop(
        c, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForShutdown", "b", &args));
  };
  prepare(true);
  EXPECT_TRUE(testing::pump_until([] { return os_shutting_down(); }));
  // The delay is given back so that the shutdown goes on.
  EXPECT_TRUE(testing::pump_until([&] { return delay_inhibitors(c) == 0; }));
  prepare(false);  // called off
  EXPECT_TRUE(testing::pump_until([] { return !os_shutting_down(); }));
  // Exactly one again: the first was given back above, so a count of 2 would mean it had been
  // taken twice.
  EXPECT_TRUE(testing::pump_until([&] { return delay_inhibitors(c) == 1; })) << "not taken again";

  // A sign-out: this login's State turns "closing".
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "State", g_variant_new_string("closing"));
  // The mock changes the property and announces the change. No PrepareForShutdown goes with it,
  // and the state was false before, so State alone must turn it true.
  call_and_drop(c, "/org/freedesktop/login1/session/c7", "org.freedesktop.DBus.Mock", "UpdateProperties",
                g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &props));
  EXPECT_TRUE(testing::pump_until([] { return os_shutting_down(); }));

  ::unsetenv("XDG_SESSION_ID");
  // The mock runs until it is told to stop, so the signal must come before the blocking wait.
  corvella::testing::OwnProcess::know(mock).signal(SIGTERM);
  ::waitpid(mock, nullptr, 0);
  g_object_unref(c);
}

}  // namespace
}  // namespace corvella::shell
