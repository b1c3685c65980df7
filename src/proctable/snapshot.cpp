/*
 * Finds the agents running in a list of panes and describes them. Both public queries go through
 * find_agents, which copies the panes' shell pids, takes the table's lock, refreshes the process
 * list if due, confirms the agents and lets a callback build the answer. The full snapshot may
 * also read details for the agents found, while the kind detection skips that step. The answers
 * hold copies, so they stay valid once the lock is released.
 */
#include "proctable/snapshot.hpp"

#include "proctable/classify.hpp"
#include "proctable/pane_walk.hpp"

#include <limits>

namespace corvella::proctable {

namespace {

// The shells of the given panes that have one, in the given order. The
// registry is copied out before the table's lock is taken.
std::vector<ShellPair> shell_pairs(const panes::PanePids& pids, std::span<const std::string> session_ids) {
  std::vector<ShellPair> pairs;
  for (const auto& id : session_ids)
    if (auto pid = pids.pane_pid(id)) pairs.push_back({id, *pid});
  return pairs;
}

// Turns a process entry into an answer of its own.
PaneAgent build_pane_agent(const ProcInfo& p, AgentKind kind) {
  PaneAgent a;
  a.agent = kind;
  a.pid = p.pid;
  const auto by_command = agent_kind_of_command(p.cmd);
  // Arguments that belong to the launch itself are skipped; when the command is not recognised,
  // only the program name is. With a skip of 1, a command of three words leaves two arguments, and
  // a command of one word leaves none.
  const std::size_t skip = by_command ? by_command->own_args : 1;
  if (p.cmd.size() > skip) a.args.assign(p.cmd.begin() + static_cast<std::ptrdiff_t>(skip), p.cmd.end());
  if (p.cwd) a.cwd = trim_trailing_separators(*p.cwd);
  a.startedMs = seconds_to_ms(p.start_time);
  return a;
}

// Runs `finish(table, confirmed)` after the refresh rule and the search,
// under the lock.
template <typename R, typename Finish>
std::expected<R, std::string> find_agents(ProcTable& table, const panes::PanePids& pids,
                                          std::span<const std::string> session_ids, Finish finish) {
  // No panes means an empty answer without touching the table, so this case cannot report an
  // error.
  if (session_ids.empty()) return R{};
  const auto shells = shell_pairs(pids, session_ids);
  auto answer = table.with_lock([&](TableAccess& t) -> std::expected<R, std::string> {
    if (auto fresh = t.refresh_if_due(true); !fresh) return std::unexpected(fresh.error());
    return finish(t, confirm_pane_agents(t, shells, session_ids));
  });
  // Two failures are kept apart: an empty outer result means the lock gave no access and becomes
  // the busy text, while a failed refresh travels inside the answer with its own reason.
  if (!answer) return std::unexpected(std::string(kTableBusy));
  return std::move(*answer);
}

}  // namespace

std::string trim_trailing_separators(std::string folder) {
  const auto end = folder.find_last_not_of("/\\");
  // "/home/a//" becomes "/home/a". A folder of separators only, such as "/", finds no other
  // character and stays whole, and "C:\" stays whole because the last other character is a colon.
  if (end == std::string::npos || folder[end] == ':') return folder;
  folder.resize(end + 1);
  return folder;
}

std::uint64_t seconds_to_ms(std::uint64_t seconds) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Compared before multiplying, since the product could wrap: 5 gives 5000, and anything above
  // the maximum divided by 1000 gives the maximum.
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

std::expected<PaneAgents, std::string> process_table_snapshot_checked(
    ProcTable& table, const panes::PanePids& pids, std::span<const std::string> session_ids,
    const std::optional<DetailRequest>& detail) {
  return find_agents<PaneAgents>(table, pids, session_ids,
                                 [&](TableAccess& t, const std::vector<ConfirmedAgent>& confirmed) {
                                   // Details are read only for confirmed agents, and before the
                                   // loop below copies them into the answer.
                                   if (!confirmed.empty() && detail) {
                                     std::vector<std::uint32_t> found;
                                     for (const auto& c : confirmed) found.push_back(c.pid);
                                     t.refresh_details(found, *detail);
                                   }
                                   PaneAgents out;
                                   // An agent whose pid the table no longer finds is left out. If
                                   // a pane comes up twice, emplace keeps the first entry.
                                   for (const auto& c : confirmed)
                                     if (const auto* p = t.find(c.pid))
                                       out.emplace(c.session_id, build_pane_agent(*p, c.kind));
                                   return out;
                                 });
}

PaneAgents process_table_snapshot(ProcTable& table, const panes::PanePids& pids,
                                  std::span<const std::string> session_ids,
                                  const std::optional<DetailRequest>& detail) {
  // Callers that only read answers take an unusable table as "no agents".
  return process_table_snapshot_checked(table, pids, session_ids, detail).value_or(PaneAgents{});
}

std::expected<std::map<std::string, AgentKind>, std::string> detect_pane_agent_kinds(
    ProcTable& table, const panes::PanePids& pids, std::span<const std::string> session_ids) {
  using Kinds = std::map<std::string, AgentKind>;
  return find_agents<Kinds>(table, pids, session_ids,
                            [](TableAccess& t, const std::vector<ConfirmedAgent>& confirmed) {
                              // Takes the kind straight from the confirmation, so no details are
                              // requested; the lookup only checks that the table still has the
                              // process.
                              Kinds out;
                              for (const auto& c : confirmed)
                                if (t.find(c.pid)) out.emplace(c.session_id, c.kind);
                              return out;
                            });
}

}  // namespace corvella::proctable
