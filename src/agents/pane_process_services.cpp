/*
 * Stands in for real process lookup: a pane's answer repeats its id with null fields and an empty
 * process list, and the attribution map is empty for whatever panes are asked about.
 */
#include "agents/pane_process_services.hpp"

#include <boost/json/array.hpp>

namespace corvella::agents {

boost::json::object NullPaneProcessServices::pane_agents_answer(const std::string& pane_id) {
  return {{"session", pane_id},
          {"shellPid", nullptr},
          {"shell", nullptr},
          {"found", nullptr},
          {"processes", boost::json::array()}};
}

std::map<std::string, AgentAttribution> NullPaneProcessServices::attribute_agent_sessions(
    std::span<const std::string>) {
  return {};
}

}  // namespace corvella::agents
