/*
 * Ties the text of each settings key to the member that holds it, and supplies the record that
 * reading starts from. A position in the table is the common handle: `match_settings_key` turns a
 * key into one, and readers use it to reach the member. Writers walk the same table, so a row
 * added here is read and written without further code as long as its type is one they handle. The
 * starting record matters because reading overwrites only the keys it finds.
 */
#include "config/settings.hpp"

#include <unordered_map>

namespace corvella::config {

// Row order is data, not style: in the positional form element 0 is "theme" and element 5 is
// "fontSize", so inserting or moving a row changes the meaning of arrays already stored. The row
// count must match `kSettingsKeyCount`. Too many rows do not compile, but too few do: the rest
// would be filled with an empty key and a null member pointer, which the code that walks the table
// would then dereference. The type of each member pointer selects the variant alternative and with
// it the conversion used for reading and writing.
const std::array<SettingsField, kSettingsKeyCount> kSettingsFields = {{
    SettingsField{"theme", &Settings::theme},
    SettingsField{"themeFollowOs", &Settings::theme_follow_os},
    SettingsField{"themeLight", &Settings::theme_light},
    SettingsField{"themeDark", &Settings::theme_dark},
    SettingsField{"font", &Settings::font},
    SettingsField{"fontSize", &Settings::font_size},
    SettingsField{"scrollback", &Settings::scrollback},
    SettingsField{"cursorStyle", &Settings::cursor_style},
    SettingsField{"cursorBlink", &Settings::cursor_blink},
    SettingsField{"copyOnSelect", &Settings::copy_on_select},
    SettingsField{"lineHeight", &Settings::line_height},
    SettingsField{"letterSpacing", &Settings::letter_spacing},
    SettingsField{"linkClick", &Settings::link_click},
    SettingsField{"termPadBottom", &Settings::term_pad_bottom},
    SettingsField{"rightClick", &Settings::right_click},
    SettingsField{"paneToolbar", &Settings::pane_toolbar},
    SettingsField{"paneToolbarHintSeen", &Settings::pane_toolbar_hint_seen},
    SettingsField{"defaultShell", &Settings::default_shell},
    SettingsField{"restoreSessions", &Settings::restore_sessions},
    SettingsField{"startupMode", &Settings::startup_mode},
    SettingsField{"autoResume", &Settings::auto_resume},
    SettingsField{"autoResumeBypass", &Settings::auto_resume_bypass},
    SettingsField{"pinnedServers", &Settings::pinned_servers},
    SettingsField{"recentServers", &Settings::recent_servers},
    SettingsField{"serverCompact", &Settings::server_compact},
    SettingsField{"keybinds", &Settings::keybinds},
    SettingsField{"autoReconnect", &Settings::auto_reconnect},
    SettingsField{"visualBell", &Settings::visual_bell},
    SettingsField{"showQuickBar", &Settings::show_quick_bar},
    SettingsField{"quickBarDismiss", &Settings::quick_bar_dismiss},
    SettingsField{"tabGrouping", &Settings::tab_grouping},
    SettingsField{"sshShellIntegration", &Settings::ssh_shell_integration},
    SettingsField{"quietHours", &Settings::quiet_hours},
    SettingsField{"notifyFlash", &Settings::notify_flash},
    SettingsField{"notifyDefaults", &Settings::notify_defaults},
    SettingsField{"quietStart", &Settings::quiet_start},
    SettingsField{"quietEnd", &Settings::quiet_end},
    SettingsField{"agentDetect", &Settings::agent_detect},
    SettingsField{"coordEnabled", &Settings::coord_enabled},
    SettingsField{"worktreeCopyIncludes", &Settings::worktree_copy_includes},
    SettingsField{"worktreeRunSetup", &Settings::worktree_run_setup},
    SettingsField{"githubPrChip", &Settings::github_pr_chip},
    SettingsField{"checkpoints", &Settings::checkpoints},
    SettingsField{"helperRowAllTabs", &Settings::helper_row_all_tabs},
    SettingsField{"collectLinkedHelpers", &Settings::collect_linked_helpers},
    SettingsField{"verticalTabs", &Settings::vertical_tabs},
    SettingsField{"uiScale", &Settings::ui_scale},
    SettingsField{"budgetUsd", &Settings::budget_usd},
    SettingsField{"snippetSeed", &Settings::snippet_seed},
    SettingsField{"coordApprove", &Settings::coord_approve},
    SettingsField{"coordAutoApprove", &Settings::coord_auto_approve},
    SettingsField{"gatewayEnabled", &Settings::gateway_enabled},
    SettingsField{"gatewayPort", &Settings::gateway_port},
    SettingsField{"gatewayNoAsk", &Settings::gateway_no_ask},
    SettingsField{"phoneRemote", &Settings::phone_remote},
    SettingsField{"notifyEnabled", &Settings::notify_enabled},
    SettingsField{"notifyAgentsOnly", &Settings::notify_agents_only},
    SettingsField{"updateCheckOnStart", &Settings::update_check_on_start},
    SettingsField{"attnRing", &Settings::attn_ring},
    SettingsField{"briefing", &Settings::briefing},
    SettingsField{"briefingAwayHours", &Settings::briefing_away_hours},
    SettingsField{"pasteUpload", &Settings::paste_upload},
    SettingsField{"webhookUrl", &Settings::webhook_url},
    SettingsField{"webhookFormat", &Settings::webhook_format},
    SettingsField{"persistScrollback", &Settings::persist_scrollback},
    SettingsField{"notifySound", &Settings::notify_sound},
    SettingsField{"notifySoundVolume", &Settings::notify_sound_volume},
    SettingsField{"customTitlebar", &Settings::custom_titlebar},
    SettingsField{"webhookDelayMin", &Settings::webhook_delay_min},
    SettingsField{"webhookRepeatMin", &Settings::webhook_repeat_min},
    SettingsField{"remoteUsage", &Settings::remote_usage},
    SettingsField{"quickApprove", &Settings::quick_approve},
    SettingsField{"confirmQuit", &Settings::confirm_quit},
    SettingsField{"closeToTray", &Settings::close_to_tray},
    SettingsField{"useDaemon", &Settings::use_daemon},
    SettingsField{"allowAdminPanes", &Settings::allow_admin_panes},
    SettingsField{"pasteWarnMultiline", &Settings::paste_warn_multiline},
    SettingsField{"wordSeparator", &Settings::word_separator},
    SettingsField{"fontWeight", &Settings::font_weight},
    SettingsField{"fontWeightBold", &Settings::font_weight_bold},
    SettingsField{"minContrast", &Settings::min_contrast},
    SettingsField{"scrollSensitivity", &Settings::scroll_sensitivity},
    SettingsField{"bellSound", &Settings::bell_sound},
    SettingsField{"dropAnyFile", &Settings::drop_any_file},
    SettingsField{"dropUploadMaxMb", &Settings::drop_upload_max_mb},
    SettingsField{"automations", &Settings::automations},
    SettingsField{"globalHotkey", &Settings::global_hotkey},
    SettingsField{"ligatures", &Settings::ligatures},
    SettingsField{"assistantEnabled", &Settings::assistant_enabled},
    SettingsField{"assistantConfirm", &Settings::assistant_confirm},
    SettingsField{"assistantModel", &Settings::assistant_model},
    SettingsField{"setupCheckAuto", &Settings::setup_check_auto},
    SettingsField{"usageStats", &Settings::usage_stats},
    SettingsField{"contextMenuOffered", &Settings::context_menu_offered},
    SettingsField{"defaultsVersion", &Settings::defaults_version},
}};

// Starts from the member defaults, so a default changed in the struct carries over here by itself
// except for these five. A table holding only "theme" therefore ends with `use_daemon` false,
// while `defaults()`, meant for no table at all, has it true. Keys that are present overwrite
// these values afterwards.
Settings Settings::missing_keys() {
  Settings s;
  // The default is "pinned", so a table without this key must be emptied explicitly.
  s.auto_resume.clear();
  s.auto_resume_bypass = false;
  s.coord_enabled = false;
  s.use_daemon = false;
  // Sets a table that lacks "defaultsVersion" apart from a fresh record, which carries 1.
  s.defaults_version = 0;
  return s;
}

// Gives the index into `kSettingsFields`, which is also the element number in the positional form:
// "fontSize" gives 5, "fontsize" gives none.
std::optional<std::size_t> match_settings_key(std::string_view key) {
  // Built on the first call and only read after that; C++ makes the initialisation of a local
  // static thread-safe, so concurrent callers need no lock. The map's keys are views of string
  // literals, which live as long as the program, so nothing is copied and nothing can dangle.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    // `emplace` keeps the first entry for a key. If two rows had the same text, the later one
    // could not be reached by name, though it would still be written out and read by position.
    for (std::size_t i = 0; i < kSettingsFields.size(); ++i) m.emplace(kSettingsFields[i].key, i);
    return m;
  }();
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvella::config
