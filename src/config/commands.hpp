#pragma once
// The front-end commands of the settings, the store file, the saved
// servers and their secrets.

#include "commands/registry.hpp"

namespace corvella::config {

// Adds the handlers of load_config, save_settings, set_ui_lang,
// config_path, open_config, save_server, delete_server, save_server_order,
// save_folders, the four list savers, has_secret, set_secret and
// copy_secret. Those that reach the Secret Service or a desktop service, and
// the list savers, run off the GTK main loop.
void register_commands(commands::Registry& registry);

}  // namespace corvella::config
