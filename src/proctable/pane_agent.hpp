#pragma once
// The agent process found in a pane.

#include "proctable/agent_kind.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvella::proctable {

struct PaneAgent {
  AgentKind agent = AgentKind::claude;
  std::uint32_t pid = 0;
  // The agent's own arguments: without the program, and for a script run
  // by node or bun also without the runtime, its options and the script.
  std::vector<std::string> args;
  std::optional<std::string> cwd;  // trailing separators removed
  std::uint64_t startedMs = 0;     // start time × 1000, saturating; 0 when unknown
  bool operator==(const PaneAgent&) const = default;
};

// Pane sessionId -> the agent found in it; panes without an agent are absent.
using PaneAgents = std::map<std::string, PaneAgent>;

}  // namespace corvella::proctable
