/*
 * Declares the call that adds the setup check and bridge install to a command registry.
 */
#pragma once
// probe_exec and install_remote_bridge.

#include "ssh/exec.hpp"

#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::ssh {

void register_remote_commands(commands::Registry& registry, std::shared_ptr<const ServerReach> reach);

}  // namespace corvella::ssh
