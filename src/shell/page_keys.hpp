#pragma once
// Which key presses reach the page before the input method. WebKit hands
// every key press to the window's input method first and the page sees
// only what the input method lets through; GTK's own input method (and
// IBus) take Ctrl+Shift+U to start a Unicode entry, so the terminal's copy
// mode key never reached the page. The page's chords are Control chords:
// those go to the page directly, while plain keys, dead keys and anything
// typed during a composition stay the input method's.

#include <gdk/gdk.h>

typedef struct _WebKitWebView WebKitWebView;

namespace corvella::shell {

struct KeyPress {
  guint keyval = 0;
  GdkModifierType state = GdkModifierType(0);
  bool modifier_key = false;  // the press of a modifier itself (Control_L, Shift_R, ...)
  bool composing = false;     // the input method shows a composition (preedit) in progress
};

// Whether `press` goes to the page without the input method seeing it.
bool page_sees_first(const KeyPress& press);

// Makes the view hand the presses page_sees_first picks straight to its page.
void send_page_chords_past_input_method(WebKitWebView* view);

}  // namespace corvella::shell
