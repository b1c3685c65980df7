/*
 * Follows the tray watcher's name on the session bus and tells its owner when tray icons become
 * visible or stop being so. When the name appears, a proxy is asked for without blocking; its
 * cached property then gives the first answer, and its signals and property changes keep that
 * answer current. When the name vanishes, the proxy is dropped and the answer is no. The handlers
 * share one State, and report() passes on a result only when it differs from the last.
 */
#include "shell/tray_host.hpp"

#include <gio/gio.h>

namespace corvella::shell {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

}  // namespace

struct TrayHostWatch::State {
  std::function<void(bool)> changed;
  guint watch_id = 0;
  GDBusProxy* proxy = nullptr;
  GCancellable* cancel = nullptr;
  bool owned = false;
  // Until the watcher has answered, nothing is claimed either way.
  bool known = false;
  // A watcher that does not say whether a host is registered is taken at
  // its word that it hosts items: it exists only to show them.
  bool host_registered = true;
  // The answer last reported. It starts as false, so a desktop without a watcher causes no call.
  bool last = false;

  bool answer() const { return owned && known && host_registered; }

  void report() {
    bool now = answer();
    if (now == last) return;
    last = now;
    if (changed) changed(now);
  }

  // Goes back to the default first, so a property that is missing or not a boolean counts as a
  // registered host and not as the value read before.
  void read_property() {
    host_registered = true;
    if (!proxy) return;
    if (GVariant* v = g_dbus_proxy_get_cached_property(proxy, "IsStatusNotifierHostRegistered")) {
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) host_registered = g_variant_get_boolean(v);
      g_variant_unref(v);
    }
  }

  // Cancels a request still under way and cuts the handlers before letting go of the proxy, since
  // something else may hold a reference to it and its signals would otherwise still reach this
  // State.
  void drop_proxy() {
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
      cancel = nullptr;
    }
    if (proxy) {
      g_signal_handlers_disconnect_matched(proxy, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      g_object_unref(proxy);
      proxy = nullptr;
    }
  }

  static void on_properties(GDBusProxy*, GVariant*, const gchar* const*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->read_property();
    self->report();
  }

  static void on_signal(GDBusProxy*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::string_view name(signal);
    if (name == "StatusNotifierHostRegistered") self->host_registered = true;
    if (name == "StatusNotifierHostUnregistered") self->host_registered = false;
    self->report();
  }

  static void on_proxy(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusProxy* made = g_dbus_proxy_new_for_bus_finish(result, &error);
    if (!made) {
      // `data` must not be used before this test: after a cancel, the State it points to may be
      // freed.
      bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_clear_error(&error);
      if (cancelled) return;  // the watcher went; its state is gone with it
      // Refused: the name alone decides.
      auto* self = static_cast<State*>(data);
      self->known = true;
      self->report();
      return;
    }
    auto* self = static_cast<State*>(data);
    self->known = true;
    self->proxy = made;
    g_signal_connect(made, "g-properties-changed", G_CALLBACK(on_properties), self);
    g_signal_connect(made, "g-signal", G_CALLBACK(on_signal), self);
    // The proxy loads its properties while it is being made, so the cached value can be read at
    // once.
    self->read_property();
    self->report();
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->owned = true;
    // Nothing is reported here; the earlier answer stands until on_proxy settles the new one.
    self->known = false;
    self->drop_proxy();
    self->cancel = g_cancellable_new();
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kWatcherName,
                             kWatcherPath, kWatcherInterface, self->cancel, on_proxy, self);
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->owned = false;
    self->known = false;
    self->drop_proxy();
    self->report();
  }
};

TrayHostWatch::TrayHostWatch(std::function<void(bool)> changed) : state_(std::make_unique<State>()) {
  // Set before the watch begins, so that the first report finds its callback.
  state_->changed = std::move(changed);
  state_->watch_id = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                      State::on_appeared, State::on_vanished, state_.get(), nullptr);
}

TrayHostWatch::~TrayHostWatch() {
  // The watch ends first, so that no new proxy can be asked for after the old one is dropped.
  if (state_->watch_id) g_bus_unwatch_name(state_->watch_id);
  state_->drop_proxy();
}

bool TrayHostWatch::available() const {
  return state_->answer();
}

}  // namespace corvella::shell
