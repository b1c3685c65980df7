/*
 * Adds four usage commands to a registry. Two scan the local agent logs through one shared
 * LocalUsage, and two ask a plan client that the services' factory hands out. Each handler turns
 * its answer into JSON, and plan_usage also passes the client's error on to the caller.
 */
#include "usage/local_usage.hpp"
#include "usage/plan_usage.hpp"
#include "usage/usage.hpp"

#include <boost/json/array.hpp>

namespace corvella::usage {

void register_commands(commands::Registry& registry) {
  register_commands(registry, UsageServices{&local_usage(), [] { return default_plan_client(); }});
}

void register_commands(commands::Registry& registry, UsageServices services) {
  // The handlers capture this bare pointer, not the services object, so the LocalUsage must
  // outlive the registry's handlers.
  LocalUsage* local = services.local;
  // Task commands: the dispatcher runs them on the worker pool, where the
  // disk walks and the HTTPS request may block.
  registry.add("usage_report", [local](const commands::Call& call) -> commands::Result {
    const auto projects = call.args.texts("projects");
    return to_json(local->report_last_day(projects));
  });
  registry.add("usage_detail", [local](const commands::Call& call) -> commands::Result {
    // Without "projects" the window is still scanned, with an empty list.
    const auto projects = call.args.opt_texts("projects").value_or(std::vector<std::string>{});
    return to_json(local->scan_usage_window(call.args.i64("fromMs"), call.args.i64("toMs"), projects));
  });
  registry.add("plan_usage", [plans = services.plans](const commands::Call&) -> commands::Result {
    // The factory runs at each call, not at registration.
    auto got = plans().fetch_claude_plan_usage();
    if (!got) return std::unexpected(std::move(got.error()));
    return to_json(*got);
  });
  registry.add("agent_plans", [plans = services.plans](const commands::Call&) -> commands::Result {
    boost::json::array out;
    for (const auto& p : plans().collect_agent_plans()) out.push_back(to_json(p));
    return out;
  });
}

}  // namespace corvella::usage
