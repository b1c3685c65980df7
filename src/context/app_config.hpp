#pragma once
// The program's built-in configuration: who it is, the window that exists
// from the start, its pages' security policy and the update settings. All
// constants; nothing here is read from a file.

#include "context/csp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::context {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string product_name;  // "Corvella"
  std::string version;       // "2.40.3"
  SemanticVersion semver;
  std::string identifier;    // "com.thalmere.corvella"
  std::string package_name;  // "corvella"
  std::string description;
  std::vector<std::string> authors;
};

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

struct LogicalSize {
  int width, height;
};

// A window the shell creates at start. Settings not listed stay at the
// shell's defaults.
struct WindowConfig {
  std::string label;
  std::string page;  // entry page of the embedded front-end
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centered = false;  // no position given: the system places it
  bool visible = false;   // the page shows it after its first paint
  bool decorations = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;  // takes the focus when created
  bool focusable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  Rgba background;        // window and web view, before the page paints
  bool drag_drop = true;  // dropped files reach the page as events
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool autofill = true;
};

struct UpdaterConfig {
  // Tried in order; "{{target}}", "{{arch}}" and "{{current_version}}" are
  // filled in before a request. Only https endpoints are accepted.
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
};

struct AppConfig {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // only "main"
  CspPolicy csp;                      // pages from the embedded front-end
  CspPolicy development_csp;          // pages from the development server
  std::string development_url;
  std::vector<std::string> icons;
  UpdaterConfig updater;

  const WindowConfig& main_window() const { return windows.front(); }
};

// The one configuration of the program.
AppConfig app_config();

}  // namespace corvella::context
