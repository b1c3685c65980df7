#pragma once
// Usage and cost accounting on this PC: the handlers of `usage_report`,
// `usage_detail`, `plan_usage` and `agent_plans`.

#include "commands/registry.hpp"

#include <functional>

namespace corvella::usage {

class LocalUsage;
class PlanUsageClient;

// What the handlers work with; the program's defaults are the process-wide
// record cache and a plan client for the user's home and the vendor's host.
struct UsageServices {
  LocalUsage* local = nullptr;
  std::function<PlanUsageClient()> plans;
};

void register_commands(commands::Registry& registry);
void register_commands(commands::Registry& registry, UsageServices services);

}  // namespace corvella::usage
