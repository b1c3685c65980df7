#include "shell/page_keys.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvella::shell {

bool page_sees_first(const KeyPress& press) {
  // A composition owns every key until it is committed or cancelled.
  if (press.composing || press.modifier_key) return false;
  if (!(press.state & GDK_CONTROL_MASK)) return false;
  // Control+Space is the usual key for switching input methods (fcitx,
  // some IBus set-ups); the page binds only Control+Shift+Space.
  if (press.keyval == GDK_KEY_space && !(press.state & GDK_SHIFT_MASK)) return false;
  return true;
}

namespace {

bool composing(WebKitInputMethodContext* im) {
  gchar* text = nullptr;
  webkit_input_method_context_get_preedit(im, &text, nullptr, nullptr);
  const bool shown = text && *text;
  g_free(text);
  return shown;
}

// Runs before the view's own handler (key-press-event runs its class
// handler last). The view is handed the press with no input method set,
// which makes WebKit send it to the page as it is; the input method is put
// back at once, before any other key can arrive.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view);
  if (!im) return FALSE;
  KeyPress press{event->keyval, static_cast<GdkModifierType>(event->state), event->is_modifier != 0,
                 composing(im)};
  if (!page_sees_first(press)) return FALSE;
  g_object_ref(im);
  webkit_web_view_set_input_method_context(view, nullptr);
  const gboolean handled = GTK_WIDGET_GET_CLASS(widget)->key_press_event(widget, event);
  webkit_web_view_set_input_method_context(view, im);
  g_object_unref(im);
  return handled;
}

}  // namespace

void send_page_chords_past_input_method(WebKitWebView* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace corvella::shell
