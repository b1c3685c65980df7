// The shell operations pages may call ("plugin:<group>|<op>", see
// docs/bridge.md): window, web view, app, event and clipboard. All run on
// the GTK thread; each is checked against the window's allow-list first.

#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "shell/desktop_appearance.hpp"
#include "shell/gtk_thread.hpp"
#include "shell/image_resources.hpp"
#include "shell/notifications.hpp"
#include "shell/path_operations.hpp"
#include "shell/restart.hpp"
#include "shell/shell.hpp"
#include "shell/shell_dialogs.hpp"
#include "shell/start_timing.hpp"
#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdlib>

namespace corvella::shell {
namespace {

using commands::Result;
namespace bj = boost::json;

// Result is an expected value, so this wraps the text as its error side; the page gets it as a
// failed call.
Result fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The pointer leads into args and is null both when args is no object and when the key is missing.
// A key that holds JSON null gives a pointer to that null, so callers can tell the two apart.
const bj::value* arg(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  return o ? o->if_contains(key) : nullptr;
}

// An empty text is a value here; nullopt stands for a missing key or a value that is no string.
std::optional<std::string> text_arg(const bj::value& args, std::string_view key) {
  const auto* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// The JSON parser keeps 3, 3.0 and very large whole numbers as different types, so all three are
// accepted. Whole numbers beyond 2^53 may lose their last digits as a double.
std::optional<double> number_arg(const bj::value& args, std::string_view key) {
  const auto* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

// For key "title" and command "plugin:window|set_title" the text is "invalid args `title` for
// command `plugin:window|set_title`".
std::string missing(std::string_view cmd, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`", key, cmd);
}

// Rounds to whole pixels, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
bj::value point(double x, double y) {
  return {{"x", std::lround(x)}, {"y", std::lround(y)}};
}
bj::value extent(double w, double h) {
  return {{"width", std::lround(w)}, {"height", std::lround(h)}};
}

// GDK gives the geometry in logical pixels while the page gets physical ones, so each number is
// multiplied by the monitor's scale: 1920 by 1080 at scale 2 is reported as 3840 by 2160. A null
// monitor gives null, which lets callers pass on whatever GDK returned.
bj::value monitor_record(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  double s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  bj::object o;
  o["name"] = model ? bj::value(model) : bj::value(nullptr);
  o["position"] = point(g.x * s, g.y * s);
  o["size"] = extent(g.width * s, g.height * s);
  o["scaleFactor"] = s;
  return o;
}

// The monitor whose area holds the point (physical pixels), or null.
bj::value monitor_at(GdkDisplay* display, double x, double y) {
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const double s = gdk_monitor_get_scale_factor(m);
    // The right and bottom edges are left out, so neighbours do not both claim a point. With two
    // monitors 1920 wide side by side at scale 1, x = 1919 is on the first and x = 1920 on the
    // second.
    if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s)
      return monitor_record(m);
  }
  return nullptr;
}

// Whether the window is drawn dark: the settings the desktop's preference
// was put into, as the web view judges them.
bool window_is_dark(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands over a copy of the theme name, which is freed below once it has been
  // judged. The name may be null, and so may the environment variable; both are then passed as
  // empty text.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme,
               nullptr);
  const char* variable = std::getenv("GTK_THEME");
  const bool dark = gtk_theme_is_dark(prefer_dark, theme ? theme : "", variable ? variable : "");
  g_free(theme);
  return dark;
}

// A window that was not realized yet has no GdkWindow and counts as not minimized.
bool minimized(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

// Runs one operation on w, which need not be the window that asked. Questions return their value
// inside their branch; actions fall through to the null at the end. A new operation needs its
// branch before the last else, which reports the command as not available.
Result window_operation(Shell& shell, Window& w, std::string_view op, std::string_view cmd,
                        const bj::value& args) {
  GtkWindow* gw = w.gtk();
  GtkWidget* widget = GTK_WIDGET(gw);
  // GTK works in logical pixels. Positions and sizes reported to the page are multiplied by this
  // scale.
  double s = gtk_widget_get_scale_factor(widget);
  if (op == "show") {
    // Noted before the show call, so the stage marks the request and not the moment the window
    // appears.
    if (w.label() == "main") note_start_stage("main-window-show-asked");
    gtk_widget_show(widget);
  } else if (op == "hide") {
    gtk_widget_hide(widget);
  } else if (op == "set_focus") {
    // Focus brings a shown window forward; it never shows a hidden one.
    if (gtk_widget_get_visible(widget) && !minimized(gw)) gtk_window_present(gw);
  } else if (op == "unminimize") {
    gtk_window_deiconify(gw);
  } else if (op == "minimize") {
    gtk_window_iconify(gw);
  } else if (op == "maximize") {
    gtk_window_maximize(gw);
  } else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    // The title bar's double click asks only of a window that may grow.
    if (op == "internal_toggle_maximize" && !gtk_window_get_resizable(gw)) return bj::value(nullptr);
    if (gtk_window_is_maximized(gw))
      gtk_window_unmaximize(gw);
    else
      gtk_window_maximize(gw);
  } else if (op == "start_dragging") {
    // The page's drag region asks right after the press: the window moves
    // with the pointer from where it is now until the button is released.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a GdkWindow there is nothing to move, and a seat may have no pointer. The page hears
    // an error and no drag starts.
    if (!gdk || !pointer) return fail("the window cannot be dragged now");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // No GDK event is at hand here, so the press is described by hand: button 1, the pointer's
    // present place on the screen, and the current time.
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
  } else if (op == "start_resize_dragging") {
    // The page's window edges (no native frame) resize the window.
    static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
        {"North", GDK_WINDOW_EDGE_NORTH},
        {"South", GDK_WINDOW_EDGE_SOUTH},
        {"East", GDK_WINDOW_EDGE_EAST},
        {"West", GDK_WINDOW_EDGE_WEST},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
    auto direction = text_arg(args, "direction");
    const GdkWindowEdge* edge = nullptr;
    // The names must match exactly: "NorthEast" is found, "northeast" is not. Binding by reference
    // makes edge point into the static table, so it stays valid after the loop.
    for (const auto& [name, value] : kEdges)
      if (direction && *direction == name) edge = &value;
    if (!edge) return fail(missing(cmd, "direction"));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gtk_widget_get_window(widget) || !pointer) return fail("the window cannot be resized now");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_resize_drag(gw, *edge, 1, x, y, GDK_CURRENT_TIME);
  } else if (op == "close") {
    // Goes through the shell, unlike "destroy", which takes the widget down directly.
    shell.request_close(w);
  } else if (op == "destroy") {
    // The widget may be gone after this call, so nothing below on this path uses widget or gw
    // again.
    gtk_widget_destroy(widget);
  } else if (op == "set_always_on_top") {
    const auto* on = arg(args, "alwaysOnTop");
    // Only a JSON boolean will do; a missing value is an error and is not taken as false.
    if (!on || !on->is_bool()) return fail(missing(cmd, "alwaysOnTop"));
    w.set_keep_above(on->get_bool());
  } else if (op == "set_decorations") {
    const auto* v = arg(args, "decorations");
    if (!v || !v->is_bool()) return fail(missing(cmd, "decorations"));
    gtk_window_set_decorated(gw, v->get_bool());
  } else if (op == "set_title") {
    auto title = text_arg(args, "title");
    if (!title) return fail(missing(cmd, "title"));
    gtk_window_set_title(gw, title->c_str());
  } else if (op == "request_user_attention") {
    // The X11 urgency hint; GTK 3 has none on Wayland, where the page's own
    // flash is all there is. A null level clears the request.
    const auto* level = arg(args, "value");
    // A missing level clears the hint just as null does. Any other value sets it, whatever it is,
    // even 0 or false.
    gtk_window_set_urgency_hint(gw, level && !level->is_null());
  } else if (op == "title") {
    const char* title = gtk_window_get_title(gw);
    // GTK returns null for a window that was never given a title; the page then gets an empty
    // text.
    return bj::value(title ? title : "");
  } else if (op == "theme") {
    return bj::value(window_is_dark(widget) ? "dark" : "light");
  } else if (op == "is_focused") {
    // gboolean is an int, so without the cast the page would get 1 or 0 in place of true or false.
    return bj::value(static_cast<bool>(gtk_window_is_active(gw)));
  } else if (op == "is_decorated") {
    return bj::value(static_cast<bool>(gtk_window_get_decorated(gw)));
  } else if (op == "is_always_on_top") {
    // Asked of the Window object, since GTK 3 has no getter for this setting on a GtkWindow.
    return bj::value(w.keeps_above());
  } else if (op == "is_closable") {
    return bj::value(static_cast<bool>(gtk_window_get_deletable(gw)));
  } else if (op == "is_enabled") {
    return bj::value(static_cast<bool>(gtk_widget_get_sensitive(widget)));
  } else if (op == "is_fullscreen") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // The state belongs to the GdkWindow; before there is one the answer is false.
    return bj::value(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN));
  } else if (op == "is_resizable" || op == "is_maximizable") {
    // GTK maximizes exactly the windows that may be resized.
    return bj::value(static_cast<bool>(gtk_window_get_resizable(gw)));
  } else if (op == "is_minimizable") {
    // Every window of the program has a normal type hint, which may be iconified.
    return bj::value(gtk_window_get_type_hint(gw) == GDK_WINDOW_TYPE_HINT_NORMAL);
  } else if (op == "get_all_windows") {
    bj::array labels;
    for (const auto& label : shell.labels()) labels.emplace_back(label);
    return labels;
  } else if (op == "monitor_from_point") {
    auto x = number_arg(args, "x"), y = number_arg(args, "y");
    // Names the first value that is missing: x when both are, y when only y is.
    if (!x || !y) return fail(missing(cmd, x ? "y" : "x"));
    return monitor_at(gtk_widget_get_display(widget), *x, *y);
  } else if (op == "is_visible") {
    return bj::value(static_cast<bool>(gtk_widget_get_visible(widget)));
  } else if (op == "is_minimized") {
    return bj::value(minimized(gw));
  } else if (op == "is_maximized") {
    return bj::value(static_cast<bool>(gtk_window_is_maximized(gw)));
  } else if (op == "scale_factor") {
    return bj::value(s);
  } else if (op == "outer_position" || op == "inner_position") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int x = 0, y = 0;
    // The outer position is the corner of the frame with the window manager's decorations, the
    // inner one the corner of the window's own area. A window without a GdkWindow has neither yet,
    // so both fall back to the position GTK keeps for it.
    if (gdk && op == "outer_position") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else if (gdk) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(gw, &x, &y);
    }
    return point(x * s, y * s);
  } else if (op == "cursor_position") {
    // Wayland tells no client where the pointer is outside its own windows.
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display)) return fail("the pointer's position is not known on this desktop");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("the pointer's position is not known on this desktop");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK reports logical pixels here as well: a pointer at 100, 50 on a window of scale 2 is
    // answered as 200, 100.
    return point(x * s, y * s);
  } else if (op == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    return extent(width * s, height * s);
  } else if (op == "outer_size") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Before the window is realized there is no frame to measure, so the size without decorations
    // stands in.
    if (!gdk) {
      int width = 0, height = 0;
      gtk_window_get_size(gw, &width, &height);
      return extent(width * s, height * s);
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return extent(frame.width * s, frame.height * s);
  } else if (op == "set_position") {
    auto x = number_arg(args, "x"), y = number_arg(args, "y");
    if (!x || !y) return fail(missing(cmd, x ? "y" : "x"));
    move_window(gw, *x, *y);
  } else if (op == "set_size") {
    auto width = number_arg(args, "width"), height = number_arg(args, "height");
    if (!width || !height) return fail(missing(cmd, width ? "height" : "width"));
    // The values go to GTK as logical pixels, without the scale that "inner_size" applies to its
    // answer. GTK takes no size below 1, so 0.4, which rounds to 0, and negative values all become
    // 1.
    gtk_window_resize(gw, std::max(1, static_cast<int>(std::lround(*width))),
                      std::max(1, static_cast<int>(std::lround(*height))));
  } else if (op == "available_monitors") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    bj::array list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    return list;
  } else if (op == "current_monitor") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // A window that is not realized is on no monitor yet, so the primary one is reported. GDK may
    // know no primary monitor, and the answer is then null.
    return monitor_record(gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display));
  } else if (op == "primary_monitor") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    // Some displays, Wayland ones among them, name no primary monitor. The first in the list then
    // stands in, and null is left for a display with no monitors.
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return monitor_record(m);
  } else {
    return fail(commands::not_available_text(cmd));
  }
  return bj::value(nullptr);
}

// The web view fills its window: its place is the window's inside.
Result webview_operation(Shell& shell, Window& caller, std::string_view op, std::string_view cmd) {
  // Works on the calling window's own view; unlike the window operations it takes no label.
  GtkWidget* view = GTK_WIDGET(caller.view());
  const double s = gtk_widget_get_scale_factor(view);
  if (op == "webview_size" || op == "webview_position") {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    if (!gtk_widget_get_realized(view)) {
      // Not laid out yet: the window's asked size, at its corner.
      a.x = a.y = 0;
      gtk_window_get_size(caller.gtk(), &a.width, &a.height);
    }
    return op == "webview_size" ? extent(a.width * s, a.height * s) : point(a.x * s, a.y * s);
  }
  if (op == "get_all_webviews") {
    bj::array views;
    // Each window has one web view under the same label, so the label serves for both fields.
    for (const auto& label : shell.labels())
      views.push_back(bj::object{{"label", label}, {"windowLabel", label}});
    return views;
  }
  return fail(commands::not_available_text(cmd));
}

// Answers from the options the shell was started with; apart from the icon, which is added to the
// image store, nothing changes here.
Result app_operation(Shell& shell, std::string_view op, std::string_view cmd) {
  const ShellOptions& o = shell.options();
  if (op == "version" || op == "shell_version") return bj::value(o.version);
  if (op == "name") return bj::value(o.name);
  if (op == "identifier") return bj::value(o.identifier);
  // Null tells the page that no bundle type was set.
  if (op == "bundle_type") return o.bundle_type ? bj::value(*o.bundle_type) : bj::value(nullptr);
  if (op == "supports_multiple_windows") return bj::value(true);
  // The page's listeners for app events (a back button) are kept by the
  // page; this desktop never sends such events.
  if (op == "register_listener" || op == "remove_listener") return bj::value(nullptr);
  if (op == "default_window_icon") {
    // A size of zero or less means that there is no icon, and the page gets null instead of an
    // image.
    if (o.icon_size <= 0) return bj::value(nullptr);
    const auto side = static_cast<std::uint32_t>(o.icon_size);
    // One side serves as width and height, so icon_rgba has to hold a square image. The pixels are
    // copied, and each call adds another image to the store.
    common::RgbaImage icon{side, side, std::string(o.icon_rgba.begin(), o.icon_rgba.end())};
    return bj::value(shell.images().add(std::move(icon)));
  }
  return fail(commands::not_available_text(cmd));
}

Result event_operation(Shell& shell, Window& caller, std::string_view op, std::string_view cmd,
                       const bj::value& args) {
  auto event = text_arg(args, "event");
  // Every event operation names its event, so this is checked once before the operation is looked
  // at; an unknown operation without an event therefore fails here.
  if (!event) return fail(missing(cmd, "event"));
  if (op == "listen") {
    auto handler = number_arg(args, "handler");
    if (!handler) return fail(missing(cmd, "handler"));
    // Left without a label unless the page gives a target of kind "AnyLabel" with a text label.
    // Targets of other kinds are not refused but treated like a missing one.
    ListenTarget target;
    if (const auto* t = arg(args, "target"); t && t->is_object()) {
      if (auto label = text_arg(*t, "label"); label && text_arg(*t, "kind") == "AnyLabel")
        target.label = *label;
    }
    // The listener is registered under the caller's label, and the answer is the id that
    // "unlisten" expects as eventId.
    return bj::value(shell.events().listen(caller.label(), *event, std::move(target), *handler));
  }
  if (op == "unlisten") {
    auto id = number_arg(args, "eventId");
    if (!id) return fail(missing(cmd, "eventId"));
    // The caller's label goes along with the id, as it did when the listener was registered.
    shell.events().unlisten(caller.label(), *event, static_cast<std::uint32_t>(*id));
    return bj::value(nullptr);
  }
  const auto* payload = arg(args, "payload");
  // An event sent without a payload reaches its listeners as null. The value is copied, since args
  // belongs to the caller.
  const bj::value payload_value = payload ? *payload : bj::value(nullptr);
  if (op == "emit") {
    shell.events().emit(*event, payload_value);
    return bj::value(nullptr);
  }
  if (op == "emit_to") {
    const auto* t = arg(args, "target");
    if (!t || !t->is_object()) return fail(missing(cmd, "target"));
    auto label = text_arg(*t, "label");
    // {"kind": "AnyLabel", "label": "main"} goes to "main" alone. A target of another kind, or one
    // without a label, is sent the same way as "emit".
    if (text_arg(*t, "kind") == "AnyLabel" && label)
      shell.events().emit_to(*label, *event, payload_value);
    else
      shell.events().emit(*event, payload_value);
    return bj::value(nullptr);
  }
  return fail(commands::not_available_text(cmd));
}

}  // namespace

// Splits the command into group and operation and hands it to the matching code. The reply is
// moved into whatever answers later (clipboard, dialogs, notifications, updater) and answered here
// in the other branches; after such a move the branch must not touch it. cmd has to begin with
// "plugin:", since that many characters are cut off without a look.
void Shell::shell_operation(Window& caller, std::string cmd, const bj::value& args, PageReplyPtr reply) {
  // Without an allow-list check every command is refused. The check gets the full command and the
  // label of the calling window.
  if (!options_.allowed || !options_.allowed(caller.label(), cmd)) {
    reply->answer(fail(fmt::format("Command {} not allowed by ACL", cmd)));
    return;
  }
  std::string_view rest = std::string_view(cmd).substr(std::string_view("plugin:").size());
  // "plugin:window|show" leaves "window|show", which splits into "window" and "show". Without a
  // bar the whole rest is the group and the operation is empty. Both are views into cmd, so cmd
  // must outlive them.
  auto bar = rest.find('|');
  std::string_view group = rest.substr(0, bar);
  std::string_view op = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);

  if (group == "window") {
    // Without a label the operation is meant for the caller's own window.
    std::string label = text_arg(args, "label").value_or(caller.label());
    Window* target = find(label);
    if (!target) {
      reply->answer(fail(fmt::format("window not found: {}", label)));
      return;
    }
    reply->answer(window_operation(*this, *target, op, cmd, args));
  } else if (group == "event") {
    reply->answer(event_operation(*this, caller, op, cmd, args));
  } else if (group == "webview" && op == "set_webview_zoom") {
    // Handled ahead of the general webview branch, because webview_operation is not given the
    // arguments. A zoom of zero or below is refused like a missing one.
    auto value = number_arg(args, "value");
    if (!value || !(*value > 0)) {
      reply->answer(fail(missing(cmd, "value")));
      return;
    }
    webkit_web_view_set_zoom_level(caller.view(), *value);
    reply->answer(bj::value(nullptr));
  } else if (group == "webview") {
    reply->answer(webview_operation(*this, caller, op, cmd));
  } else if (group == "tray") {
    reply->answer(tray_->operation(op, args));
  } else if (group == "app") {
    reply->answer(app_operation(*this, op, cmd));
  } else if (group == "path") {
    reply->answer(path_operation(op, cmd, args, options_.identifier));
  } else if (group == "image") {
    reply->answer(images_.operation(op, cmd, args));
  } else if (group == "resources" && op == "close") {
    reply->answer(images_.close(args));
  } else if (group == "clipboard-manager" && op == "read_image") {
    // GTK calls back later with a bare pointer, so the shell and the reply travel together on the
    // heap. The shell is not owned by the pair and has to be alive when the callback runs.
    auto* held = new std::pair<Shell*, PageReplyPtr>(this, std::move(reply));
    gtk_clipboard_request_image(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          // Takes the pair back at once, so it is freed on both ways out of the callback.
          std::unique_ptr<std::pair<Shell*, PageReplyPtr>> h(
              static_cast<std::pair<Shell*, PageReplyPtr>*>(data));
          // GTK passes null when the clipboard holds nothing it can read as an image; this and a
          // failed conversion give the same error.
          auto image = pixbuf ? rgba_of_pixbuf(pixbuf) : std::nullopt;
          if (!image)
            h->second->answer(fail("the clipboard holds no image"));
          else
            h->second->answer(bj::value(h->first->images().add(std::move(*image))));
        },
        held);
  } else if (group == "clipboard-manager" && op == "write_text") {
    auto text = text_arg(args, "text");
    if (!text) {
      reply->answer(fail(missing(cmd, "text")));
      return;
    }
    // GTK copies the text, so the local string may go at the end of this branch. The length is in
    // bytes, not characters.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(),
                           static_cast<gint>(text->size()));
    reply->answer(bj::value(nullptr));
  } else if (group == "clipboard-manager" && op == "read_text") {
    // Asked without blocking the main loop; the reply waits in the closure.
    auto* held = new PageReplyPtr(std::move(reply));
    // The callback comes with null when there is no text. The page then gets null and not an
    // error, unlike with "read_image".
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* r = static_cast<PageReplyPtr*>(data);
          (*r)->answer(text ? bj::value(text) : bj::value(nullptr));
          // The callback comes once per request, and it owns the heap copy of the reply.
          delete r;
        },
        held);
  } else if (group == "dialog" && (op == "open" || op == "save")) {
    // Returns while the dialog is still open. The calling window becomes its parent, and the
    // request is read before the widget is built.
    file_dialog(caller.gtk(), read_dialog_request(op, args), std::move(reply));
  } else if (group == "dialog" && op == "message") {
    // A request that could not be read is passed on as it is; message_dialog answers its error.
    message_dialog(caller.gtk(), read_message_request(args), std::move(reply));
  } else if (group == "notification") {
    notification_operation(op, cmd, args, options_.desktop_entry, std::move(reply));
  } else if (group == "opener" && op == "open_url") {
    reply->answer(open_url(args));
  } else if (group == "opener" && op == "open_path") {
    reply->answer(open_path(args));
  } else if (group == "opener" && op == "reveal_item_in_dir") {
    reply->answer(reveal_item(args));
  } else if (group == "updater" && options_.updater) {
    // Reached only when the shell was given an updater; otherwise the command falls to the last
    // branch and is reported as not available.
    options_.updater(op, std::move(reply));
  } else if (group == "process" && op == "restart") {
    // Answered before the restart is asked for, so that the page's call is settled while the shell
    // still runs; "exit" keeps the same order.
    reply->answer(bj::value(nullptr));
    request_restart(*this);
  } else if (group == "process" && op == "exit") {
    auto code = number_arg(args, "code");
    // The code must be a whole number: 3 and 3.0 pass, 3.5 is refused rather than cut to 3.
    if (!code || *code != std::trunc(*code)) {
      reply->answer(fail(missing(cmd, "code")));
      return;
    }
    reply->answer(bj::value(nullptr));
    request_exit(*this, static_cast<int>(*code));
  } else {
    // Allowed, but not part of this build (native menus, notification
    // channels, ...): the page hears so, as for any command not built yet.
    reply->answer(fail(commands::not_available_text(cmd)));
  }
}

}  // namespace corvella::shell
