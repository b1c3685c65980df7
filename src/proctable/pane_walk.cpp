#include "proctable/pane_walk.hpp"

#include "proctable/classify.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace corvella::proctable {

namespace {

using ChildIndex = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// Parent -> children. A parent that started more than a second after its
// child cannot be its parent: its pid was reused after the real parent ended.
ChildIndex child_index(TableAccess& table) {
  ChildIndex children;
  for (const auto& [pid, p] : table.processes()) {
    if (!p.parent) continue;
    const ProcInfo* q = table.find(*p.parent);
    if (q && p.start_time != 0 && p.start_time + 1 < q->start_time) continue;
    children[*p.parent].push_back(pid);
  }
  return children;
}

struct WalkHit {
  const std::string* session_id;
  std::uint32_t pid;
};

struct WalkHits {
  std::vector<WalkHit> images;    // named after an agent
  std::vector<WalkHit> runtimes;  // node or bun
};

// Breadth first below each shell; the shell itself is never examined.
WalkHits walk_shells(TableAccess& table, std::span<const ShellPair> shells) {
  const auto children = child_index(table);
  WalkHits hits;
  for (const auto& shell : shells) {
    std::deque<std::pair<std::uint32_t, int>> queue{{shell.shell_pid, 0}};
    while (!queue.empty()) {
      const auto [pid, depth] = queue.front();
      queue.pop_front();
      if (depth >= kWalkDepth) continue;
      const auto it = children.find(pid);
      if (it == children.end()) continue;
      for (const auto child : it->second) {
        const ProcInfo& p = *table.find(child);
        if (agent_kind_of_image(p.name))
          hits.images.push_back({&shell.session_id, child});
        else if (is_runtime_image(p.name))
          hits.runtimes.push_back({&shell.session_id, child});
        queue.emplace_back(child, depth + 1);
      }
    }
  }
  return hits;
}

void confirm_walk_hits(TableAccess& table, const WalkHits& hits, std::vector<ConfirmedAgent>& confirmed,
                       std::unordered_set<std::string>& resolved) {
  std::vector<std::uint32_t> pids;
  for (const auto* list : {&hits.images, &hits.runtimes})
    for (const auto& h : *list) pids.push_back(h.pid);
  if (pids.empty()) return;
  table.refresh_details(pids, {.cmd = DetailMode::if_unknown, .exe = DetailMode::if_unknown});
  // Classified afresh with the command line and path now known.
  for (const auto* list : {&hits.images, &hits.runtimes}) {
    for (const auto& h : *list) {
      if (resolved.contains(*h.session_id)) continue;
      if (auto kind = agent_kind_of_process(*table.find(h.pid))) {
        confirmed.push_back({*h.session_id, *kind, h.pid});
        resolved.insert(*h.session_id);
      }
    }
  }
}

struct EnvMember {
  std::optional<std::uint32_t> parent;
  std::uint64_t start_time;
  std::uint32_t pid;
  AgentKind kind;
};

// The member the pane's agent is: among the members whose parent is not
// itself a member, the earliest started, then the smallest pid. Nothing
// when every member's parent is a member.
const EnvMember* choose_root(const std::vector<EnvMember>& group) {
  std::unordered_set<std::uint32_t> pids;
  for (const auto& m : group) pids.insert(m.pid);
  const EnvMember* best = nullptr;
  for (const auto& m : group) {
    if (m.parent && pids.contains(*m.parent)) continue;
    if (!best || std::pair(m.start_time, m.pid) < std::pair(best->start_time, best->pid)) best = &m;
  }
  return best;
}

void confirm_by_environment(TableAccess& table, const std::vector<std::string>& unresolved,
                            std::vector<ConfirmedAgent>& confirmed) {
  std::unordered_set<std::uint32_t> taken;
  for (const auto& c : confirmed) taken.insert(c.pid);
  std::vector<std::uint32_t> candidates;
  for (const auto& [pid, p] : table.processes())
    if (!taken.contains(pid) && is_agent_like(p)) candidates.push_back(pid);

  // Each environment is asked for once per process: `env_read` remembers
  // whom it asked, even when the read was refused.
  auto& asked = table.env_read();
  std::vector<std::uint32_t> stale;
  for (const auto pid : candidates) {
    const auto it = asked.find(pid);
    if (it == asked.end() || it->second != table.find(pid)->start_time) stale.push_back(pid);
  }
  if (!stale.empty()) {
    table.refresh_details(
        stale,
        {.cmd = DetailMode::if_unknown, .exe = DetailMode::if_unknown, .environ = DetailMode::if_unknown});
    for (const auto pid : candidates) asked[pid] = table.find(pid)->start_time;
  }

  std::unordered_map<std::string, std::vector<EnvMember>> groups;
  for (const auto& id : unresolved) groups[id];
  for (const auto pid : candidates) {
    const ProcInfo& p = *table.find(pid);
    const auto pane = read_session_env(p.environ);
    if (!pane) continue;
    const auto group = groups.find(*pane);
    if (group == groups.end()) continue;
    if (auto kind = agent_kind_of_process(p)) group->second.push_back({p.parent, p.start_time, pid, *kind});
  }
  for (const auto& id : unresolved)
    if (const auto* root = choose_root(groups[id])) confirmed.push_back({id, root->kind, root->pid});
}

}  // namespace

std::vector<ConfirmedAgent> confirm_pane_agents(TableAccess& table, std::span<const ShellPair> shells,
                                                std::span<const std::string> session_ids) {
  std::vector<ConfirmedAgent> confirmed;
  std::unordered_set<std::string> resolved;
  if (!shells.empty()) confirm_walk_hits(table, walk_shells(table, shells), confirmed, resolved);

  std::vector<std::string> unresolved;
  for (const auto& id : session_ids)
    if (resolved.insert(id).second) unresolved.push_back(id);  // also drops repeated ids
  if (!unresolved.empty()) confirm_by_environment(table, unresolved, confirmed);
  return confirmed;
}

}  // namespace corvella::proctable
