/*
 * Opens the secondary windows, or brings forward the ones already there. Both open functions first
 * look the label up in the shell and only then describe a new window in a WindowSpec, which
 * create_secondary turns into a window. Lookup and creation happen within one call on the GTK
 * thread, so two requests for a label cannot both create it.
 */
#include "shell/secondary_windows.hpp"

#include "shell/gtk_thread.hpp"

#include <gtk/gtk.h>

#include <cmath>

namespace corvella::shell {
namespace {

void bring_forward(GtkWindow* w) {
  gtk_window_deiconify(w);
  gtk_window_present(w);
}

// A mapped window ignores a placement policy; it is moved instead, onto
// the middle of the primary monitor (logical pixels, as GTK moves).
void centre_on_screen(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one listed stands in, and with none at all
  // the window stays where it is.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(m, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  // A window 800 wide on a monitor 1920 wide that starts at x = 1920 goes to 1920 + 1120 / 2 =
  // 2480.
  gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

std::expected<Window*, std::string> create_secondary(Shell& shell, const WindowSpec& shape,
                                                     std::string_view error_prefix) {
  auto made = shell.create_window(shape);
  if (!made) return std::unexpected(std::string(error_prefix) + made.error());
  // Runs after create_window has returned, so a window asked to be visible has already been shown
  // by then.
  if (shell.on_secondary_created) shell.on_secondary_created(**made);
  return *made;
}

}  // namespace

std::vector<app::MonitorRect> monitor_rects(GdkDisplay* display) {
  std::vector<app::MonitorRect> out;
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // GDK reports logical pixels: 1920 by 1080 at scale factor 2 becomes 3840 by 2160.
    double s = gdk_monitor_get_scale_factor(m);
    out.push_back({g.x * s, g.y * s, g.width * s, g.height * s});
  }
  return out;
}

std::string entry_with_query(const Shell& shell, std::string_view query) {
  std::string url = shell.options().entry_url;
  // "review=1" is joined with '?' to a plain entry URL, and with '&' to one that already has a
  // query.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += query;
  return url;
}

std::expected<bool, std::string> open_popout(Shell& shell, const app::PopoutKind& kind,
                                             const std::optional<app::AssistantGeom>& geom, bool on_top) {
  auto monitors = monitor_rects(gdk_display_get_default());
  // An existing window keeps its size and keep-above state: `geom` and `on_top` count only for a
  // new one.
  if (Window* w = shell.find(kind.label)) {
    GtkWindow* gw = w->gtk();
    gtk_window_deiconify(gw);
    gtk_widget_show(GTK_WIDGET(gw));
    // Without a GDK window there is no frame to measure, so the check is skipped. The frame is
    // scaled to physical pixels to match `monitors`.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gw))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      double s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
      if (!app::geometry_on_screen(monitors, frame.x * s, frame.y * s, frame.width * s)) centre_on_screen(gw);
    }
    gtk_window_present(gw);
    return false;
  }
  WindowSpec shape;
  shape.label = std::string(kind.label);
  shape.url = entry_with_query(shell, kind.query);
  shape.title = std::string(kind.title);
  shape.min_width = kind.min_w;
  shape.min_height = kind.min_h;
  shape.visible = true;
  shape.decorations = false;
  shape.keep_above = on_top;
  // The branch reads `geom` unchecked, so use_saved_geometry must answer true only when there is
  // one.
  if (app::use_saved_geometry(kind, geom, monitors)) {
    shape.width = static_cast<int>(std::lround(geom->w));
    shape.height = static_cast<int>(std::lround(geom->h));
    shape.position = {app::position_pixel(geom->x), app::position_pixel(geom->y)};
  } else {
    shape.width = kind.default_w;
    shape.height = kind.default_h;
    shape.centred = true;
  }
  auto made = create_secondary(shell, shape, kind.error_prefix);
  if (!made) return std::unexpected(made.error());
  return true;
}

std::expected<void, std::string> open_sftp(Shell& shell, std::string_view server_id, const SftpTitle& title) {
  const std::string label = app::sftp_label(server_id);
  if (Window* w = shell.find(label)) {
    bring_forward(w->gtk());
    return {};
  }
  // Checked after the lookup, so an unreadable store does not keep an open window from coming
  // forward.
  if (title.store_error) return std::unexpected(*title.store_error);
  WindowSpec shape;
  shape.label = label;
  shape.url = entry_with_query(shell, app::sftp_query(server_id));
  shape.title = title.text;
  shape.width = app::kSftpWidth;
  shape.height = app::kSftpHeight;
  shape.min_width = app::kSftpMinWidth;
  shape.min_height = app::kSftpMinHeight;
  shape.visible = true;
  auto made = create_secondary(shell, shape, "open sftp window: ");
  if (!made) return std::unexpected(made.error());
  return {};
}

}  // namespace corvella::shell
