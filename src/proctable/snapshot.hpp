#pragma once
// The agents running in a list of panes, as the process table sees them.
// Blocking (it may read /proc for tens of milliseconds): callers run it on
// a blocking worker, never on the window's thread.

#include "panes/pane_pids.hpp"
#include "proctable/pane_agent.hpp"
#include "proctable/proc_table.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>

namespace corvella::proctable {

// The agent of every given pane in which one was found; `detail` is read
// for the found agents just before their answer is built. Never fails:
// an unusable table only makes the answer empty.
PaneAgents process_table_snapshot(ProcTable& table, const panes::PanePids& pids,
                                  std::span<const std::string> session_ids,
                                  const std::optional<DetailRequest>& detail);

// The same, telling an unusable table ("process table busy", or the reason
// the process list could not be read) from an answer without agents.
std::expected<PaneAgents, std::string> process_table_snapshot_checked(
    ProcTable& table, const panes::PanePids& pids, std::span<const std::string> session_ids,
    const std::optional<DetailRequest>& detail);

// Only the agent kind of each pane: the cheap detection the front-end polls
// every few seconds (no working folders are read). An error when the table
// cannot be used; an empty list answers an empty map.
std::expected<std::map<std::string, AgentKind>, std::string> detect_pane_agent_kinds(
    ProcTable& table, const panes::PanePids& pids, std::span<const std::string> session_ids);

// A working folder without its trailing slashes and backslashes, unless
// that would leave it empty or ending in a colon (a root keeps its
// separator).
std::string trim_trailing_separators(std::string folder);

// Seconds to milliseconds, saturating.
std::uint64_t seconds_to_ms(std::uint64_t seconds);

}  // namespace corvella::proctable
