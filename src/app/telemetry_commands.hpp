#pragma once
// The page's three usage-statistics commands: telemetry_set_mode,
// telemetry_count and telemetry_preview.

#include "app/telemetry.hpp"
#include "commands/registry.hpp"

#include <memory>

namespace corvella::app::telemetry {

void register_commands(commands::Registry& registry, std::shared_ptr<Telemetry> telemetry);

}  // namespace corvella::app::telemetry
