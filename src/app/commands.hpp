#pragma once
// The application shell's own commands: ui_ready, take_initial_cwd and
// self_update_unsupported.

#include "commands/registry.hpp"

#include <filesystem>

namespace corvella::app {

void register_commands(commands::Registry& registry);

// The folder the running program lies in, for the portable-copy check. The
// shell sets it once at start-up, before any command is served; until then
// the copy counts as installed.
void set_program_dir(std::filesystem::path dir);

}  // namespace corvella::app
