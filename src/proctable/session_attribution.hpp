#pragma once
// Attribution over the real sources: the process table, Claude's records
// and the agents' stores under a home folder. Blocking; run on a worker.

#include "panes/pane_pids.hpp"
#include "proctable/attribution.hpp"
#include "proctable/proc_table.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace corvella::proctable {

// The attribution of every given pane that runs an agent. Never fails:
// what cannot be read only leaves a conversation out, and an unusable
// process table answers an empty table.
PaneAgentSessions attribute_agent_sessions(ProcTable& table, const panes::PanePids& pids,
                                           const std::filesystem::path& home,
                                           std::span<const std::string> session_ids);

// The same, with an unusable process table reported as an error.
std::expected<PaneAgentSessions, std::string> attribute_agent_sessions_checked(
    ProcTable& table, const panes::PanePids& pids, const std::filesystem::path& home,
    std::span<const std::string> session_ids);

// The sources under `home`. A Claude record claims a conversation only
// while its process runs: its pid must be in the process table with a
// start time inside the record's `startedAt` window, so the record of a
// process that ended (or whose pid went to another program) claims nothing.
class StoreSources final : public AttributionSources {
 public:
  StoreSources(ProcTable& table, std::filesystem::path home);

  std::optional<agents::ClaudePidSession> pid_session(std::uint32_t pid, std::uint64_t started_ms) override;
  std::vector<agents::FolderConversation> conversations(AgentKind agent, const std::string& cwd,
                                                        std::uint64_t since_ms) override;
  bool claimed_by_other(std::uint32_t pid, const std::string& conversation_id) override;
  std::optional<std::uint64_t> conversation_mtime_ms(const std::string& conversation_id) override;

 private:
  ProcTable& table_;
  std::filesystem::path home_;
};

}  // namespace corvella::proctable
