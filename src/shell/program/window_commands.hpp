#pragma once
// The commands that act on the program's windows and on the desktop around
// them: the secondary windows, the folder entries of the file managers, the
// badge, the hotkey and the shutdown query.

#include "commands/registry.hpp"
#include "shell/shell.hpp"

namespace corvella::shell {

void register_window_commands(commands::Registry& registry, Shell& shell);

}  // namespace corvella::shell
