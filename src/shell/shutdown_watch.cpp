/*
 * Tells whether the system is shutting down or the login session is closing, from two flags that
 * logind's signals keep up to date. start_shutdown_watch() subscribes, asks for a delay lock so
 * that a shutdown waits a little, and looks up the session, whose path then leads to the State
 * watch. The callbacks share one Watch, while os_shutting_down() just reads its two flags.
 */
#include "shell/desktop_bridges.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace corvella::shell {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// Long enough for the pages to see their shells end and ask; logind lets
// a delay last a few seconds at most anyway.
constexpr guint kInhibitHoldMs = 4000;

// The flags are atomic so that another thread may read them; the other fields have no such
// protection and belong to the start call and the GLib callbacks. `inhibitor` is -1 while no lock
// is held.
struct Watch {
  GDBusConnection* bus = nullptr;
  std::atomic<bool> preparing{false};
  std::atomic<bool> closing{false};
  int inhibitor = -1;
  std::string session_path;
};

Watch& watch() {
  static Watch w;
  return w;
}

// Closing the descriptor is what gives the lock back; the -1 lets take_inhibitor() ask again.
void release_inhibitor() {
  if (watch().inhibitor >= 0) ::close(watch().inhibitor);
  watch().inhibitor = -1;
}

// Asynchronous: the lock is ours only after the reply has been handled, not when this returns.
void take_inhibitor() {
  if (watch().inhibitor >= 0) return;
  g_dbus_connection_call_with_unix_fd_list(
      watch().bus, kLogin, kManagerPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown", "Corvella", "Keeping the open tabs for the next start", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GUnixFDList* fds = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, res, nullptr);
        // Without an inhibitor the watch still answers; the pages only get
        // less time.
        if (reply && fds) {
          gint32 index = 0;
          g_variant_get(reply, "(h)", &index);
          // The reply carries an index into the descriptor list, not the descriptor itself.
          // g_unix_fd_list_get returns a duplicate that we own, so it must be stored or closed, or
          // the lock would stay held for the life of the process.
          int fd = g_unix_fd_list_get(fds, index, nullptr);
          // Two calls may overlap; the lock that arrives second is closed.
          if (fd >= 0 && watch().inhibitor < 0)
            watch().inhibitor = fd;
          else if (fd >= 0)
            ::close(fd);
        }
        if (reply) g_variant_unref(reply);
        if (fds) g_object_unref(fds);
      },
      nullptr);
}

void on_prepare(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer) {
  gboolean starting = FALSE;
  g_variant_get(params, "(b)", &starting);
  watch().preparing.store(starting);
  if (!starting) {
    take_inhibitor();  // called off: be ready for the next one
    return;
  }
  // Gives the delay up after 4000 ms. If the shutdown was called off by then, `preparing` is false
  // and the lock stays for the next one.
  g_timeout_add(
      kInhibitHoldMs,
      [](gpointer) -> gboolean {
        if (watch().preparing.load()) release_inhibitor();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void note_state(GVariant* state) {
  // A missing value or one of another type leaves the flag as it was; a string other than
  // "closing", such as "active", clears it.
  if (state && g_variant_is_of_type(state, G_VARIANT_TYPE_STRING))
    watch().closing.store(std::string(g_variant_get_string(state, nullptr)) == "closing");
}

void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   gpointer) {
  const gchar* iface = nullptr;
  GVariant* changed = nullptr;
  GVariant* invalidated = nullptr;
  g_variant_get(params, "(&s@a{sv}@as)", &iface, &changed, &invalidated);
  if (std::string(iface) == kSession) {
    GVariant* state = g_variant_lookup_value(changed, "State", G_VARIANT_TYPE_STRING);
    note_state(state);
    if (state) g_variant_unref(state);
  }
  g_variant_unref(changed);
  g_variant_unref(invalidated);
}

void watch_session(const std::string& path) {
  watch().session_path = path;
  // Subscribed before asking for the present state, so a change between the two is not lost.
  g_dbus_connection_signal_subscribe(watch().bus, kLogin, "org.freedesktop.DBus.Properties",
                                     "PropertiesChanged", watch().session_path.c_str(), kSession,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_properties, nullptr, nullptr);
  g_dbus_connection_call(
      watch().bus, kLogin, watch().session_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kSession, "State"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if (!reply) return;
        GVariant* state = nullptr;
        g_variant_get(reply, "(v)", &state);
        note_state(state);
        if (state) g_variant_unref(state);
        g_variant_unref(reply);
      },
      nullptr);
}

}  // namespace

void start_shutdown_watch(GDBusConnection* system_bus) {
  Watch& w = watch();
  // Does nothing once a bus is held; after a failure to get one, a later call tries again.
  if (w.bus) return;
  w.bus = system_bus ? G_DBUS_CONNECTION(g_object_ref(system_bus))
                     : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  // No system bus (a container): nothing is ever known to be shutting down.
  if (!w.bus) return;
  g_dbus_connection_signal_subscribe(w.bus, kLogin, kManager, "PrepareForShutdown", kManagerPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_prepare, nullptr, nullptr);
  take_inhibitor();
  // This login: the one logind knows the program's session by.
  const char* id = std::getenv("XDG_SESSION_ID");
  g_dbus_connection_call(
      w.bus, kLogin, kManagerPath, kManager, "GetSession", g_variant_new("(s)", id && *id ? id : "auto"),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if (!reply) return;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        watch_session(path);
        g_variant_unref(reply);
      },
      nullptr);
}

// False before start_shutdown_watch() too, since both flags begin false, and false again after a
// shutdown is called off unless the session is closing.
bool os_shutting_down() {
  return watch().preparing.load() || watch().closing.load();
}

}  // namespace corvella::shell
