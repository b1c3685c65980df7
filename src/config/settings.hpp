#pragma once
// The user's settings: one flat record of 95 keys that the front-end owns
// and a few backend services read from the store file. The members stand in
// declaration order, which is the order of the store file's [settings]
// table, of the `load_config` answer and of the positional form.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvella::config {

struct Settings {
  std::string theme = "tokyo-night";
  bool theme_follow_os = false;
  std::string theme_light = "paper";
  std::string theme_dark = "midnight";
  std::string font = "JetBrains Mono";
  std::uint32_t font_size = 14;
  std::uint32_t scrollback = 10000;
  std::string cursor_style = "bar";
  bool cursor_blink = true;
  bool copy_on_select = false;
  float line_height = 1.0f;
  float letter_spacing = 0.0f;
  std::string link_click = "click";
  std::uint32_t term_pad_bottom = 0;
  std::string right_click = "smart";
  std::string pane_toolbar = "auto";
  bool pane_toolbar_hint_seen = false;
  std::string default_shell = "";
  bool restore_sessions = true;
  std::string startup_mode = "";
  std::string auto_resume = "pinned";
  bool auto_resume_bypass = true;
  std::vector<std::string> pinned_servers;
  std::map<std::string, std::uint64_t> recent_servers;
  bool server_compact = false;
  std::map<std::string, std::string> keybinds;
  bool auto_reconnect = true;
  bool visual_bell = false;
  bool show_quick_bar = true;
  std::string quick_bar_dismiss = "";
  std::string tab_grouping = "";
  bool ssh_shell_integration = false;
  bool quiet_hours = false;
  bool notify_flash = true;
  std::uint32_t notify_defaults = 0;
  std::string quiet_start = "22:00";
  std::string quiet_end = "08:00";
  bool agent_detect = true;
  bool coord_enabled = true;
  bool worktree_copy_includes = true;
  bool worktree_run_setup = true;
  bool github_pr_chip = true;
  bool checkpoints = false;
  bool helper_row_all_tabs = false;
  bool collect_linked_helpers = true;
  bool vertical_tabs = false;
  std::uint32_t ui_scale = 100;
  double budget_usd = 0.0;
  std::uint32_t snippet_seed = 0;
  bool coord_approve = true;
  bool coord_auto_approve = false;
  bool gateway_enabled = false;
  std::uint16_t gateway_port = 9625;
  bool gateway_no_ask = false;
  bool phone_remote = false;
  bool notify_enabled = true;
  bool notify_agents_only = true;
  bool update_check_on_start = true;
  bool attn_ring = true;
  bool briefing = true;
  std::uint32_t briefing_away_hours = 8;
  bool paste_upload = true;
  std::string webhook_url = "";
  std::string webhook_format = "json";
  bool persist_scrollback = true;
  std::string notify_sound = "";
  std::uint32_t notify_sound_volume = 60;
  bool custom_titlebar = true;
  std::uint32_t webhook_delay_min = 0;
  std::uint32_t webhook_repeat_min = 0;
  bool remote_usage = true;
  bool quick_approve = false;
  bool confirm_quit = true;
  bool close_to_tray = true;
  bool use_daemon = true;
  bool allow_admin_panes = true;
  bool paste_warn_multiline = true;
  std::string word_separator = R"( ()[]{}',"`)";
  std::uint32_t font_weight = 400;
  std::uint32_t font_weight_bold = 700;
  float min_contrast = 1.0f;
  std::uint32_t scroll_sensitivity = 1;
  bool bell_sound = false;
  bool drop_any_file = true;
  std::uint32_t drop_upload_max_mb = 100;
  bool automations = true;
  std::string global_hotkey = "";
  bool ligatures = false;
  bool assistant_enabled = true;
  std::string assistant_confirm = "risky";
  std::string assistant_model = "";
  bool setup_check_auto = true;
  std::string usage_stats = "ask";
  bool context_menu_offered = false;
  std::uint32_t defaults_version = 1;

  // Every key at its default (no settings table at all).
  static Settings defaults() { return Settings{}; }
  // What a table or object that exists starts from: the defaults, except
  // that five keys left out read as off, empty or 0.
  static Settings missing_keys();

  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kSettingsKeyCount = 95;

// One key of the record and the member that holds it.
using SettingsMember = std::variant<std::string Settings::*, bool Settings::*, std::uint32_t Settings::*,
                                    std::uint16_t Settings::*, float Settings::*, double Settings::*,
                                    std::vector<std::string> Settings::*,
                                    std::map<std::string, std::uint64_t> Settings::*,
                                    std::map<std::string, std::string> Settings::*>;

struct SettingsField {
  std::string_view key;
  SettingsMember member;
};

// The 95 keys in declaration order.
extern const std::array<SettingsField, kSettingsKeyCount> kSettingsFields;

// The position (0 to 94) of `key`, compared byte for byte; none for any
// other spelling.
std::optional<std::size_t> match_settings_key(std::string_view key);

}  // namespace corvella::config
