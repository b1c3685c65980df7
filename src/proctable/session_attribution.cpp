/*
 * Works out which stored conversation each pane's agent is in. The work has two stages: a process
 * table snapshot finds the agents with their details, then attribute_sessions matches them, asking
 * StoreSources for what the records and stores under the home folder say. The snapshot is finished
 * before the matching starts, and claimed_by_other takes the table's lock again for itself.
 */
#include "proctable/session_attribution.hpp"

#include "proctable/snapshot.hpp"

#include <charconv>
#include <unordered_map>

namespace corvella::proctable {

namespace {

// The pid a record file is named after ("<pid>.json"), if it is one.
std::optional<std::uint32_t> record_pid(const std::filesystem::path& entry) {
  const auto name = entry.filename().string();
  if (!name.ends_with(".json")) return std::nullopt;
  // Drops the five characters of ".json", so "4120.json" leaves "4120".
  const std::string_view digits(name.data(), name.size() - 5);
  std::uint32_t pid = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The whole stem must be a number that fits 32 bits: "12a" stops early at the "a", "4294967296"
  // is out of range, and a bare ".json" has no digits.
  if (ec != std::errc{} || p != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return pid;
}

}  // namespace

// Holds the table by reference, so it must outlive this object; the home folder is kept as an own
// copy.
StoreSources::StoreSources(ProcTable& table, std::filesystem::path home)
    : table_(table), home_(std::move(home)) {}

std::optional<agents::ClaudePidSession> StoreSources::pid_session(std::uint32_t pid,
                                                                  std::uint64_t started_ms) {
  return agents::read_claude_pid_session(home_, pid, started_ms);
}

std::vector<agents::FolderConversation> StoreSources::conversations(AgentKind agent, const std::string& cwd,
                                                                    std::uint64_t since_ms) {
  return agents::list_conversations_for_cwd(home_, agent_kind_name(agent), cwd, since_ms);
}

bool StoreSources::claimed_by_other(std::uint32_t pid, const std::string& conversation_id) {
  const auto entries = agents::claude_pid_record_entries(home_);
  // Without record files there is nothing to compare, and the table's lock is not taken.
  if (entries.empty()) return false;
  // Start times of the running processes, as the snapshot just listed them.
  const auto running = table_.with_lock([](TableAccess& t) {
    // Only pids and start times are copied out, so the record files below are read without holding
    // the table's lock.
    std::unordered_map<std::uint32_t, std::uint64_t> starts;
    for (const auto& [p, info] : t.processes()) starts.emplace(p, info.start_time);
    return starts;
  });
  // An unusable table counts as no claim, because no record can then be tied to a running process.
  if (!running) return false;
  for (const auto& entry : entries) {
    const auto other = record_pid(entry);
    // The asking process's own record is not a claim by another one.
    if (!other || *other == pid) continue;
    const auto start = running->find(*other);
    if (start == running->end()) continue;  // its process ended: a stale record
    // The reader checks the record's own pid and that its startedAt fits
    // this process's start, so a reused pid does not revive an old record.
    const auto record = agents::read_claude_pid_session(home_, *other, seconds_to_ms(start->second));
    if (record && record->sessionId == conversation_id) return true;
  }
  return false;
}

std::optional<std::uint64_t> StoreSources::conversation_mtime_ms(const std::string& conversation_id) {
  return agents::claude_conversation_mtime_ms(home_, conversation_id);
}

std::expected<PaneAgentSessions, std::string> attribute_agent_sessions_checked(
    ProcTable& table, const panes::PanePids& pids, const std::filesystem::path& home,
    std::span<const std::string> session_ids) {
  // A table error ends the work here, before any store is read.
  auto agents = process_table_snapshot_checked(table, pids, session_ids, kAgentDetails);
  if (!agents) return std::unexpected(agents.error());
  StoreSources sources(table, home);
  return attribute_sessions(std::move(*agents), sources);
}

PaneAgentSessions attribute_agent_sessions(ProcTable& table, const panes::PanePids& pids,
                                           const std::filesystem::path& home,
                                           std::span<const std::string> session_ids) {
  return attribute_agent_sessions_checked(table, pids, home, session_ids).value_or(PaneAgentSessions{});
}

}  // namespace corvella::proctable
