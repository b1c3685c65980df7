#pragma once
// The desktop's light or dark preference, handed to the pages.
//
// Desktops say it through the XDG desktop portal's setting
// org.freedesktop.appearance color-scheme, which GTK 3 itself never reads.
// The web view answers the page's "(prefers-color-scheme: dark)" from the
// GTK settings (the application's prefer-dark flag, or a theme whose name
// ends in "-dark"), so the portal's answer is put into the prefer-dark flag
// and the page's media query, with its change events, follows the desktop.
// Where the portal says nothing (no portal, or "no preference"), the GTK
// theme's own darkness stands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

typedef struct _GVariant GVariant;

namespace corvella::shell {

// The portal's color-scheme value: 1 prefers dark, 2 prefers light; 0 (no
// preference) and values of later portal versions say nothing.
std::optional<bool> dark_from_color_scheme(std::uint32_t value);

// The value inside a portal answer: ReadOne answers (v) holding u, the
// older Read answers (v) holding a v holding u, the SettingChanged signal
// carries (ssv). Answers nothing for any other shape.
std::optional<std::uint32_t> color_scheme_in(GVariant* answer);

// Whether the GTK theme alone is dark, the way the web view judges it: the
// prefer-dark flag, a theme name ending in "-dark", or a GTK_THEME
// variable ending in ":dark".
bool gtk_theme_is_dark(bool prefer_dark, std::string_view theme_name, std::string_view gtk_theme_variable);

// The darkness to show: the portal's preference where it states one, else
// the GTK theme's.
bool desktop_is_dark(std::optional<std::uint32_t> color_scheme, bool gtk_theme_dark);

// Follows the portal's color-scheme on the session bus: `changed` runs on
// the thread of the main context the watch was made on, with the portal's
// value once it has answered and at every change it signals; with nothing
// when there is no portal or it has no such setting.
class ColorSchemeWatch {
 public:
  explicit ColorSchemeWatch(std::function<void(std::optional<std::uint32_t>)> changed);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Puts the desktop's preference into the default GTK settings' prefer-dark
// flag for the life of the answer (GTK thread, after gtk_init).
std::unique_ptr<ColorSchemeWatch> follow_desktop_color_scheme();

}  // namespace corvella::shell
