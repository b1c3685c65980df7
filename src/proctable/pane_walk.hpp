#pragma once
// Which agent process belongs to which pane: the walk below each pane's
// shell, then, for the panes it leaves unresolved, the search of every
// agent-like process for the pane id in its environment. Runs under the
// process table's lock, after its refresh rule.

#include "proctable/agent_kind.hpp"
#include "proctable/proc_table.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvella::proctable {

struct ShellPair {
  std::string session_id;
  std::uint32_t shell_pid = 0;
};

struct ConfirmedAgent {
  std::string session_id;
  AgentKind kind;
  std::uint32_t pid = 0;
};

// The walk goes at most this many levels below a shell.
inline constexpr int kWalkDepth = 5;

// At most one agent per pane, in the order found: walk hits first (native
// agent images before node or bun runtimes running an agent script), then
// the environment matches.
std::vector<ConfirmedAgent> confirm_pane_agents(TableAccess& table, std::span<const ShellPair> shells,
                                                std::span<const std::string> session_ids);

}  // namespace corvella::proctable
