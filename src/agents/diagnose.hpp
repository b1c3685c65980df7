#pragma once
// The diagnostic report of what the process table and the conversation
// attribution see for one pane.

#include "agents/pane_process_services.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <string>

namespace corvella::agents {

// `pane_agents_answer` for the pane with "claudePidFile" and "projectDir"
// added when an agent process was found, and "conversation" always; keys in
// byte order at every level.
boost::json::object diagnose_agent_session(PaneProcessServices& panes, const std::filesystem::path& home,
                                           const std::string& pane_id);
boost::json::object diagnose_agent_session(PaneProcessServices& panes, const std::string& pane_id);

}  // namespace corvella::agents
