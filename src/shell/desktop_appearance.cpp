/*
 * Keeps GTK's prefer-dark flag in step with the desktop's color scheme.
 * follow_desktop_color_scheme judges the theme once and creates a ColorSchemeWatch, whose State
 * connects to the session bus, subscribes to changes and then reads the current value. Both
 * answers and signals are unpacked by color_scheme_in and handed to one callback, which decides
 * between portal and theme and writes the flag. All bus work is asynchronous, with a raw State
 * pointer as its data, so destroying the watch has to cancel what is pending.
 */
#include "shell/desktop_appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace corvella::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

}  // namespace

std::optional<bool> dark_from_color_scheme(std::uint32_t value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

std::optional<std::uint32_t> color_scheme_in(GVariant* answer) {
  if (!answer) return std::nullopt;
  GVariant* inner = nullptr;
  if (g_variant_is_of_type(answer, G_VARIANT_TYPE("(v)"))) {
    g_variant_get(answer, "(v)", &inner);
  } else if (g_variant_is_of_type(answer, G_VARIANT_TYPE("(ssv)"))) {
    // The two strings are skipped and only the variant is taken, as a new reference that is
    // released below.
    g_variant_get(answer, "(&s&sv)", nullptr, nullptr, &inner);
  } else {
    return std::nullopt;
  }
  // Read wraps the value in one more variant than ReadOne does.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    // The inner value gets its own reference before the wrapper is released. An answer to Read
    // passes here once, one to ReadOne not at all.
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<std::uint32_t> value;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) value = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return value;
}

bool gtk_theme_is_dark(bool prefer_dark, std::string_view theme_name, std::string_view gtk_theme_variable) {
  return prefer_dark || theme_name.ends_with("-dark") || gtk_theme_variable.ends_with(":dark");
}

bool desktop_is_dark(std::optional<std::uint32_t> color_scheme, bool gtk_theme_dark) {
  // A stated preference beats the theme: 2 gives light even with a dark theme, while 0 falls
  // through to the theme.
  if (color_scheme)
    if (auto dark = dark_from_color_scheme(*color_scheme)) return *dark;
  return gtk_theme_dark;
}

// Lives on the heap behind the watch's pointer, so its address stays fixed for the callbacks that
// receive it.
struct ColorSchemeWatch::State {
  std::function<void(std::optional<std::uint32_t>)> changed;
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint signal_id = 0;

  ~State() {
    // Pending calls now finish with the cancelled error, which on_bus and answer recognise without
    // using this pointer.
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    // The bus is still null if the watch ends before the connection was made.
    if (bus) {
      if (signal_id) g_dbus_connection_signal_unsubscribe(bus, signal_id);
      g_object_unref(bus);
    }
  }

  void read(const char* method) {
    // A reply that is not of type (v) comes back as an error. The callback depends on the method:
    // only ReadOne's may fall back to Read, so a failing Read cannot start another round.
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel,
                           std::string_view(method) == "ReadOne" ? on_read_one : on_read, this);
  }

  // A cancelled call still comes back, after its state may be gone: the
  // error is looked at before the state is.
  static bool cancelled(GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
      bool gone = cancelled(error);
      g_error_free(error);
      // Without a session bus there is no portal: the GTK theme decides.
      if (!gone) static_cast<State*>(data)->changed(std::nullopt);
      return;
    }
    auto* self = static_cast<State*>(data);
    // The finish call handed over a reference, which the destructor releases.
    self->bus = bus;
    // Subscribed before the first read, so a change made while the read is under way is still
    // signalled. The bus filters on the namespace as first argument; the key is checked in the
    // handler.
    self->signal_id = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
    self->read("ReadOne");
  }

  static void answer(GObject* source, GAsyncResult* result, gpointer data, bool older_read_left) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      bool gone = cancelled(error);
      // Portals before version 2 have only Read.
      bool try_read = older_read_left && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      // Both tests on the error are made above, because it is freed here.
      g_error_free(error);
      if (gone) return;
      auto* self = static_cast<State*>(data);
      if (try_read)
        self->read("Read");
      else
        self->changed(std::nullopt);  // no portal, or no such setting
      return;
    }
    auto value = color_scheme_in(reply);
    g_variant_unref(reply);
    static_cast<State*>(data)->changed(value);
  }
  static void on_read_one(GObject* source, GAsyncResult* result, gpointer data) {
    answer(source, result, data, true);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    answer(source, result, data, false);
  }

  static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    // Checked first because g_variant_get needs a value that matches its format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    // The "&s" format lends pointers into the parameters, so neither string is freed.
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, nullptr);
    if (std::string_view(space) != kNamespace || std::string_view(key) != kKey) return;
    static_cast<State*>(data)->changed(color_scheme_in(parameters));
  }
};

ColorSchemeWatch::ColorSchemeWatch(std::function<void(std::optional<std::uint32_t>)> changed)
    : state_(std::make_unique<State>()) {
  // Set before the bus is asked for, as every callback ends in this function.
  state_->changed = std::move(changed);
  // Asked without waiting: a portal that is slow to start must not hold up
  // the window.
  g_bus_get(G_BUS_TYPE_SESSION, state_->cancel, State::on_bus, state_.get());
}

// Defined here, where State is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
ColorSchemeWatch::~ColorSchemeWatch() = default;

std::unique_ptr<ColorSchemeWatch> follow_desktop_color_scheme() {
  GtkSettings* settings = gtk_settings_get_default();
  // Without default settings there is no flag to write, so the caller gets null instead of a
  // watch.
  if (!settings) return nullptr;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  const char* variable = g_getenv("GTK_THEME");
  // Judged once, before the flag becomes ours to set.
  bool theme_dark = gtk_theme_is_dark(prefer_dark, theme ? theme : "", variable ? variable : "");
  // The theme name is a copy owned here, unlike the environment's string, which must not be freed.
  g_free(theme);
  // The default settings live as long as the display, past this watch.
  auto apply = [settings, theme_dark](std::optional<std::uint32_t> color_scheme) {
    gboolean now = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
    // When the portal answers nothing or has no preference, this returns to the darkness judged at
    // the start, not to the flag's present value. With a light theme, a change from 1 to 0
    // therefore clears the flag.
    gboolean want = desktop_is_dark(color_scheme, theme_dark) ? TRUE : FALSE;
    // Only a change is written: each write tells every web view again.
    if (now != want) g_object_set(settings, "gtk-application-prefer-dark-theme", want, nullptr);
  };
  return std::make_unique<ColorSchemeWatch>(std::move(apply));
}

}  // namespace corvella::shell
