#pragma once
// The application shell's own commands: ui_ready, take_initial_cwd,
// self_update_unsupported, fetch_changelog and send_webhook.

#include "app/portable.hpp"
#include "commands/registry.hpp"

#include <filesystem>

namespace corvella::app {

void register_commands(commands::Registry& registry);

// The running program's file, for the check whether it may update itself
// (and a file standing in for the package's file list that check reads;
// none: dpkg's). The shell sets it once at start-up, before any command is
// served; until then the copy counts as installed.
void set_program(std::filesystem::path program, std::filesystem::path package_list = {});

}  // namespace corvella::app
