#pragma once
// The diagnostic view of one pane: its shell, the agent the table found for
// it, and every process of the machine that could be an agent with what the
// table knows about it. Blocking; run on a worker.

#include "panes/pane_pids.hpp"
#include "proctable/pane_agent.hpp"
#include "proctable/proc_table.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace corvella::proctable {

// {"session","shellPid","shell","found","processes"}, or
// {"error": "process table busy"} when the table is broken.
boost::json::object pane_agents_answer(ProcTable& table, const panes::PanePids& pids,
                                       const std::string& session_id);

// One entry of "processes".
boost::json::object process_entry_json(const TableAccess& table, const ProcInfo& p);

boost::json::object pane_agent_json(const PaneAgent& agent);

}  // namespace corvella::proctable
