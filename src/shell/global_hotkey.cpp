#include "app/accelerator.hpp"
#include "common/unicode.hpp"
#include "shell/desktop_bridges.hpp"
#include "shell/shortcut_portal.hpp"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

namespace corvella::shell {
namespace {

std::string g_bound;  // the grab string of the program's hotkey; GTK thread only

// Whether the window holds the keyboard focus as the X server sees it. The
// key's grab takes the focus away from GTK's point of view for as long as
// the key is down (the window hears a focus-out), so GTK's own "active"
// says no at the very moment the key is handled.
bool has_input_focus(GtkWindow* w) {
  if (gtk_window_is_active(w)) return true;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window target = GDK_WINDOW_XID(gdk);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on a child of the window; walk up to the root.
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 64; ++depth) {
    if (focus == target) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

// Brings the main window to the front, or hides it when it is in front.
// `time` is the key press's own, so that the window manager lets the
// window take the focus from the application in front.
void toggle_main(Shell& shell, guint32 time) {
  Window* main = shell.find("main");
  if (!main) return;
  GtkWindow* w = main->gtk();
  if (gtk_widget_get_visible(GTK_WIDGET(w)) && has_input_focus(w)) {
    gtk_widget_hide(GTK_WIDGET(w));
    return;
  }
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present_with_time(w, time);
}

void on_global_hotkey(const char*, void* data) {
  toggle_main(*static_cast<Shell*>(data), keybinder_get_current_event_time());
}

// The desktop's shortcuts portal, looked for once (on the GTK thread).
ShortcutPortal* portal() {
  static std::unique_ptr<ShortcutPortal> found = [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto p = ShortcutPortal::connect(bus);
    if (bus) g_object_unref(bus);
    return p;
  }();
  return found.get();
}

}  // namespace

std::expected<void, std::string> set_global_hotkey(Shell& shell, const std::optional<std::string>& accel) {
  static bool ready = [] {
    keybinder_init();
    return true;
  }();
  (void)ready;
  if (!g_bound.empty()) {
    keybinder_unbind_all(g_bound.c_str());
    g_bound.clear();
  }
  const bool x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  if (!x11 && portal()) portal()->unbind();
  std::string text(accel ? common::trim_white_space(*accel) : std::string_view());
  if (text.empty()) return {};
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("hotkey '{}': {}", text, why));
  };
  auto grab = app::accelerator_to_grab(text);
  if (!grab) return fail(grab.error());
  // Wayland lets no client grab keys for the whole desktop: the desktop's
  // portal binds the key instead, once the person agrees in its dialog (a
  // refusal there is only logged, as it comes long after this answer).
  if (!x11) {
    auto trigger = portal_trigger(*grab);
    if (!portal() || !trigger) return fail("global hotkeys need X11 or a global-shortcuts portal");
    portal()->bind(
        "summon", "Show or hide Corvella", *trigger, [&shell] { toggle_main(shell, GDK_CURRENT_TIME); },
        [text](const std::string& why) { g_warning("hotkey '%s': %s", text.c_str(), why.c_str()); });
    return {};
  }
  if (!keybinder_bind(grab->c_str(), on_global_hotkey, &shell))
    return fail("the key is taken by another program");
  g_bound = *grab;
  return {};
}

}  // namespace corvella::shell
