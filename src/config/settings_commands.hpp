#pragma once
// The operations behind the configuration commands: the whole store as
// the front-end loads it, replacing the settings, the language of the
// program's own native dialogs, and the store file's path.

#include "config/settings.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace corvella::config {

// The `load_config` document (after `load_store`), as JSON text.
std::expected<std::string, std::string> load_config_json();

// Replaces the stored settings whole under STORE_LOCK; then makes the
// daemon's autostart entry follow `use_daemon` and, with it off, asks a
// running daemon to shut down. Never starts the daemon.
std::expected<void, std::string> save_settings(const Settings& settings);

// The interface language of native dialogs: empty until first set; any
// text is kept as given.
void set_ui_lang(std::string lang);
std::string ui_lang();

// The store file's path as text (bytes that are not UTF-8 replaced).
std::string config_path();

// Opens the store file (`reveal` false and the file exists), shows it in
// the file manager (`reveal` true and it exists), else opens its folder.
std::expected<void, std::string> open_config(bool reveal);

// Brings the daemon's autostart entry in line with `use_daemon` (the
// daemon program found beside this one); failures are ignored.
void apply_daemon_autostart(bool use_daemon);

// The start-up step: loads the store (migrating it) and applies
// `apply_daemon_autostart` with its `useDaemon`; an unreadable store
// counts as off.
void sync_daemon_autostart_at_startup();

// How `save_settings` asks a running daemon to shut down; the daemon link
// installs it (the call only queues the request and never waits). Until
// then nothing is sent.
void set_daemon_shutdown_request(std::function<void()> request);

}  // namespace corvella::config
