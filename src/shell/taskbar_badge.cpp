/*
 * Shows a count on the desktop in two ways: as a dot drawn over the main window's icon, and as a
 * launcher signal on the session bus that carries the number itself. set_taskbar_badge does both,
 * or nothing at all when there is no main window. A count of zero puts the plain icon back and
 * still sends the signal, with its number marked as not visible.
 */
#include "app/badge.hpp"
#include "shell/desktop_bridges.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace corvella::shell {
namespace {

// Wraps the bytes without copying them and without a destroy function, so `rgba` must outlive the
// pixbuf. Rows are packed, size * 4 bytes each.
GdkPixbuf* pixbuf_of(const std::uint8_t* rgba, int size) {
  return gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
}

// The program's icon with the dot over its lower right quarter.
GdkPixbuf* badged_icon(const ShellOptions& options) {
  const int size = std::max(options.icon_size, app::kBadgeSize);
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(icon, 0);
  // An icon whose byte count does not fit its size is left out, and the dot then sits on a
  // transparent square. A 48 pixel icon needs 48 * 48 * 4 = 9216 bytes.
  if (options.icon_size > 0 &&
      options.icon_rgba.size() == static_cast<std::size_t>(options.icon_size) * options.icon_size * 4) {
    GdkPixbuf* base = pixbuf_of(options.icon_rgba.data(), options.icon_size);
    gdk_pixbuf_composite(base, icon, 0, 0, size, size, 0, 0, static_cast<double>(size) / options.icon_size,
                         static_cast<double>(size) / options.icon_size, GDK_INTERP_BILINEAR, 255);
    g_object_unref(base);
  }
  GdkPixbuf* dot = pixbuf_of(app::badge_pixels().data(), app::kBadgeSize);
  // With size 64, half is 32 and the dot is scaled to fill columns and rows 32 to 63.
  const int half = size / 2;
  gdk_pixbuf_composite(dot, icon, size - half, size - half, half, half, size - half, size - half,
                       static_cast<double>(half) / app::kBadgeSize,
                       static_cast<double>(half) / app::kBadgeSize, GDK_INTERP_BILINEAR, 255);
  g_object_unref(dot);
  return icon;
}

GdkPixbuf* plain_icon(const ShellOptions& options) {
  if (options.icon_size <= 0 ||
      options.icon_rgba.size() != static_cast<std::size_t>(options.icon_size) * options.icon_size * 4)
    return nullptr;
  // A copy: the window keeps its icon longer than the options' bytes are ours to lend.
  GdkPixbuf* borrowed = pixbuf_of(options.icon_rgba.data(), options.icon_size);
  GdkPixbuf* copy = gdk_pixbuf_copy(borrowed);
  g_object_unref(borrowed);
  return copy;
}

}  // namespace

void send_launcher_update(GDBusConnection* bus, std::uint32_t count) {
  // g_variant_new uses the builder up below, so it needs no clearing.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  std::string uri(kLauncherAppUri);
  // A dock that is not there simply hears nothing.
  g_dbus_connection_emit_signal(bus, nullptr, "/com/thalmere/corvella/LauncherEntry",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
}

void set_taskbar_badge(Shell& shell, std::uint32_t count) {
  Window* main = shell.find("main");
  if (!main) return;
  GdkPixbuf* icon = count > 0 ? badged_icon(shell.options()) : plain_icon(shell.options());
  // The window takes its own reference, so ours is dropped after it. A null icon puts the window
  // back on the default one.
  gtk_window_set_icon(main->gtk(), icon);
  if (icon) g_object_unref(icon);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    send_launcher_update(bus, count);
    g_object_unref(bus);
  }
}

}  // namespace corvella::shell
