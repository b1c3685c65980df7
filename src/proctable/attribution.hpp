#pragma once
// Which conversation each pane's agent process is writing. Two sources
// decide: Claude's per-process records, and the conversations of the
// agent's store for the process's folder, matched against the start times
// of all agent processes of that kind in that folder. Pure over its
// sources, so the decisions can be tested on listed records.

#include "agents/folder_conversations.hpp"
#include "agents/pid_sessions.hpp"
#include "proctable/pane_agent.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvella::proctable {

// Every time comparison of the matching allows this much, in ms.
inline constexpr std::uint64_t kAttrSlackMs = 2000;

struct PaneAgentSession {
  PaneAgent agent;                       // cwd completed from Claude's record when the table had none
  std::optional<std::string> sessionId;  // the conversation; absent when it cannot be told
  bool operator==(const PaneAgentSession&) const = default;
};

using PaneAgentSessions = std::map<std::string, PaneAgentSession>;

class AttributionSources {
 public:
  virtual ~AttributionSources() = default;
  // Claude's record of a running process (pid and start time checked).
  virtual std::optional<agents::ClaudePidSession> pid_session(std::uint32_t pid,
                                                              std::uint64_t started_ms) = 0;
  // The conversations of `agent` in folder `cwd` written since `since_ms` (less the slack).
  virtual std::vector<agents::FolderConversation> conversations(AgentKind agent, const std::string& cwd,
                                                                std::uint64_t since_ms) = 0;
  // Whether a running Claude process other than `pid` names `conversation_id` in its record.
  virtual bool claimed_by_other(std::uint32_t pid, const std::string& conversation_id) = 0;
  // When the Claude conversation's file was last written, in epoch ms.
  virtual std::optional<std::uint64_t> conversation_mtime_ms(const std::string& conversation_id) = 0;
};

// The conversation a process forked from, read from its arguments
// (`codex fork <id>`, `claude --resume <id> --fork-session`): a forked
// process never gets its parent conversation.
std::optional<std::string> fork_parent(AgentKind agent, std::span<const std::string> args);

PaneAgentSessions attribute_sessions(PaneAgents agents, AttributionSources& sources);

}  // namespace corvella::proctable
