/*
 * Decides whether a page in a given window may call a given shell operation, using two constant
 * lists. allowed() needs the window label to match a pattern and the command to be in the sorted
 * list; the two tests are independent, so every matching window gets the same commands. A
 * compile-time check keeps the list in the order that the binary search needs. refusal() only
 * builds the text for a denied command and makes no check itself.
 */
#include "context/window_permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvella::context {
namespace {

// Labels of the program's windows; a trailing "*" matches any rest.
constexpr std::array<std::string_view, 4> kWindowPatterns{"assistant", "main", "review", "sftp-*"};

// The shell operations pages may call, sorted in byte order. Creating
// windows or web views, global shortcuts, cursor and taskbar tricks, and
// clipboard writes beyond text stay out: the program opens its windows
// through its own commands. A maximized window is restored with
// toggle_maximize; unmaximize on its own is not offered.
constexpr auto kAllowed = std::to_array<std::string_view>({
    "plugin:app|bundle_type",
    "plugin:app|default_window_icon",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:clipboard-manager|read_image",
    "plugin:clipboard-manager|read_text",
    "plugin:clipboard-manager|write_text",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_path",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|set_webview_zoom",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|request_user_attention",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_always_on_top",
    "plugin:window|set_decorations",
    "plugin:window|set_focus",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|set_title",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|start_resize_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
    "plugin:window|unminimize",
});

// Compares each entry with the one before it, in the same byte order that binary_search uses by
// default. Being consteval, it runs only in the compiler and costs nothing at run time.
consteval bool sorted_and_unique() {
  for (std::size_t i = 1; i < kAllowed.size(); ++i) {
    // Strict less-than refuses equal neighbours too, so a duplicate fails like a misplaced entry.
    // A name that is the start of another sorts first: "plugin:menu|remove" must stand before
    // "plugin:menu|remove_at".
    if (!(kAllowed[i - 1] < kAllowed[i])) return false;
  }
  return true;
}
// A command added in the wrong place stops the build here; in an unsorted list the search could
// miss an entry that is present.
static_assert(sorted_and_unique(), "kAllowed must stay sorted for the binary search");

// A star counts only as the pattern's last character; anywhere else it is compared literally.
// "sftp-*" accepts "sftp-7" and also "sftp-", since the rest may be empty, but not "sftp".
bool label_matches(std::string_view pattern, std::string_view label) {
  if (pattern.ends_with('*')) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  // Without a star the whole label must match, case included: "main" accepts neither "main-2" nor
  // "Main".
  return label == pattern;
}

}  // namespace

// The span points at the constant array, so it stays valid for the whole run and lists the
// commands in sorted order.
std::span<const std::string_view> allowed_commands() {
  return kAllowed;
}

// An unknown label is refused whatever the command is, without searching the list. For example,
// "sftp-7" with "plugin:window|show" gives true, while "plugin:window|unmaximize" gives false in
// every window.
bool allowed(std::string_view window_label, std::string_view plugin_cmd) {
  const bool known_window = std::ranges::any_of(
      kWindowPatterns, [&](auto pattern) { return label_matches(pattern, window_label); });
  // The full text is compared, so a command must arrive with its "plugin:" prefix; "show" alone is
  // not found.
  return known_window && std::ranges::binary_search(kAllowed, plugin_cmd);
}

std::string refusal(std::string_view plugin_cmd) {
  // The command is passed as an argument and not as part of the format string, so braces in it are
  // printed as they stand.
  return fmt::format("Command {} not allowed by ACL", plugin_cmd);
}

}  // namespace corvella::context
