#pragma once
// What the diagnostic report needs to know about a pane's processes. The
// terminal panes implement it; until they are wired, `NullPaneProcessServices`
// answers that no agent runs anywhere.

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvella::agents {

// The agent process and conversation attributed to one pane.
struct AgentAttribution {
  std::string agent;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::uint64_t startedMs = 0;
  std::optional<std::string> sessionId;  // the conversation, when one could be attributed
};

class PaneProcessServices {
 public:
  virtual ~PaneProcessServices() = default;
  // The process table's view of one pane: {"session","shellPid","shell",
  // "found","processes"}, or {"error": "process table busy"}.
  virtual boost::json::object pane_agents_answer(const std::string& pane_id) = 0;
  // Attributions of the given panes; panes without one are absent.
  virtual std::map<std::string, AgentAttribution> attribute_agent_sessions(
      std::span<const std::string> pane_ids) = 0;
};

class NullPaneProcessServices final : public PaneProcessServices {
 public:
  boost::json::object pane_agents_answer(const std::string& pane_id) override;
  std::map<std::string, AgentAttribution> attribute_agent_sessions(
      std::span<const std::string> pane_ids) override;
};

}  // namespace corvella::agents
