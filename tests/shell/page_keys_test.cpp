/*
 * Checks page_sees_first, which decides whether a key press reaches the page ahead of the input
 * method: the Control chords listed do, except Ctrl+Space, while typing, dead keys and presses
 * during a composition do not.
 */
#include "shell/page_keys.hpp"

#include <gtest/gtest.h>

namespace corvella::shell {
namespace {

TEST(PageKeys, ControlChordsGoToThePageAndTypingStaysWithTheInputMethod) {
  const auto ctrl = GDK_CONTROL_MASK;
  // The cast is needed because OR-ing C enum values in C++ gives an integer, which does not
  // convert back by itself.
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  struct Case {
    const char* what;
    // Rows may leave out the last two flags; the third value marks a modifier key itself, the
    // fourth a running composition.
    KeyPress press;
    bool page_first;
  };
  const Case cases[] = {
      // GTK's own input method and IBus start a Unicode entry on this one.
      {"Ctrl+Shift+U (copy mode)", {GDK_KEY_U, ctrl_shift}, true},
      {"Ctrl+Shift+U with Caps Lock", {GDK_KEY_u, GdkModifierType(ctrl_shift | GDK_LOCK_MASK)}, true},
      {"Ctrl+Shift+C", {GDK_KEY_C, ctrl_shift}, true},
      {"Ctrl+K", {GDK_KEY_k, ctrl}, true},
      {"Ctrl+Shift+Space (the chief board)", {GDK_KEY_space, ctrl_shift}, true},
      {"a plain letter", {GDK_KEY_a, GdkModifierType(0)}, false},
      {"a capital letter", {GDK_KEY_A, GDK_SHIFT_MASK}, false},
      {"a dead key", {GDK_KEY_dead_acute, GdkModifierType(0)}, false},
      {"AltGr's level three", {GDK_KEY_at, GDK_MOD5_MASK}, false},
      {"Ctrl+Space (switches input methods)", {GDK_KEY_space, ctrl}, false},
      {"Control itself", {GDK_KEY_Control_L, ctrl, true}, false},
      {"Ctrl+Shift+U during a composition", {GDK_KEY_U, ctrl_shift, false, true}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_sees_first(c.press), c.page_first) << c.what;
}

}  // namespace
}  // namespace corvella::shell
