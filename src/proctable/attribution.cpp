#include "proctable/attribution.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace corvella::proctable {

namespace {

struct Candidate {
  std::string pane;
  std::optional<std::string> fork_parent;
  std::uint64_t started_ms;
};

struct Group {
  AgentKind agent;
  std::string cwd;
  std::vector<std::string> panes;  // in the order met
};

std::uint64_t minus_slack(std::uint64_t t) {
  return t < kAttrSlackMs ? 0 : t - kAttrSlackMs;
}

std::optional<std::string> codex_fork_parent(std::span<const std::string> args) {
  const auto fork = std::find(args.begin(), args.end(), "fork");
  if (fork == args.end() || fork + 1 == args.end()) return std::nullopt;
  const auto& next = *(fork + 1);
  if (!next.empty() && next.front() == '-') return std::nullopt;
  return next;
}

std::optional<std::string> claude_fork_parent(std::span<const std::string> args) {
  if (std::find(args.begin(), args.end(), "--fork-session") == args.end()) return std::nullopt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.size() >= 9 && a.starts_with("--resume=")) return a.substr(9);
    if ((a == "-r" || a == "--resume") && i + 1 < args.size()) {
      const auto& next = args[i + 1];
      if (next.empty() || next.front() != '-') return next;
    }
  }
  return std::nullopt;
}

// The groups of panes whose agents share a kind and a working folder. On
// this system folders that differ only in letter case are different
// folders, so the folder is compared exactly.
std::vector<Group> group_by_folder(const PaneAgents& agents) {
  std::vector<Group> groups;
  for (const auto& [pane, a] : agents) {
    if (!a.cwd) continue;
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.agent == a.agent && g.cwd == *a.cwd; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{a.agent, *a.cwd, {}});
    it->panes.push_back(pane);
  }
  return groups;
}

// Whether conversation `v` can be candidate `c`'s, given the group's
// candidates and their positions sorted by start time.
bool acceptable(const agents::FolderConversation& v, std::size_t c, const std::vector<Candidate>& cands,
                const std::vector<std::size_t>& by_start) {
  // Last written more than the slack before the process started: never its own.
  if (v.updatedMs < minus_slack(cands[c].started_ms)) return false;
  if (cands[c].fork_parent && v.id == *cands[c].fork_parent) return false;
  if (v.createdMs) {
    // A conversation created after another candidate started belongs to the
    // latest candidate started before it was created; one older than every
    // candidate (a resumed one) stays open to all.
    for (auto it = by_start.rbegin(); it != by_start.rend(); ++it) {
      if (minus_slack(cands[*it].started_ms) <= *v.createdMs) return *it == c;
    }
  }
  return true;
}

// Pane -> conversation for the panes of one group whose choice no other
// pane of the group made too.
void match_group(const Group& g, const PaneAgents& agents, AttributionSources& sources,
                 std::map<std::string, std::string>& matches) {
  std::vector<Candidate> cands;
  for (const auto& pane : g.panes) {
    const auto& a = agents.at(pane);
    cands.push_back({pane, fork_parent(a.agent, a.args), a.startedMs});
  }
  std::uint64_t since = cands.front().started_ms;
  for (const auto& c : cands) since = std::min(since, c.started_ms);
  const auto listed = sources.conversations(g.agent, g.cwd, since);

  std::vector<std::size_t> by_start(cands.size());
  std::iota(by_start.begin(), by_start.end(), 0);
  std::stable_sort(by_start.begin(), by_start.end(),
                   [&](std::size_t a, std::size_t b) { return cands[a].started_ms < cands[b].started_ms; });

  std::vector<std::optional<std::string>> choice(cands.size());
  for (std::size_t c = 0; c < cands.size(); ++c) {
    const agents::FolderConversation* best = nullptr;
    for (const auto& v : listed)
      if (acceptable(v, c, cands, by_start) && (!best || v.updatedMs >= best->updatedMs)) best = &v;
    if (best) choice[c] = best->id;
  }
  for (std::size_t c = 0; c < cands.size(); ++c) {
    if (!choice[c]) continue;
    // Two processes that chose one conversation (say both resumed it): the
    // listing cannot tell whose it is.
    const auto same = std::count(choice.begin(), choice.end(), choice[c]);
    if (same == 1) matches[cands[c].pane] = *choice[c];
  }
}

// Between the pid record's conversation `p` and the listing's `m`.
std::string choose_between(const std::string& m, const std::string& p, const PaneAgent& a,
                           AttributionSources& sources) {
  if (sources.claimed_by_other(a.pid, m)) return p;
  const auto mp = sources.conversation_mtime_ms(p);
  if (!mp) return m;
  const auto mm = sources.conversation_mtime_ms(m);
  if (!mm) return p;
  if (*mm < minus_slack(a.startedMs)) return p;
  if (*mm <= *mp) return p;
  return m;  // written after the process started, and more recently than p
}

}  // namespace

std::optional<std::string> fork_parent(AgentKind agent, std::span<const std::string> args) {
  switch (agent) {
    case AgentKind::codex:
      return codex_fork_parent(args);
    case AgentKind::claude:
      return claude_fork_parent(args);
    default:
      return std::nullopt;
  }
}

PaneAgentSessions attribute_sessions(PaneAgents agents, AttributionSources& sources) {
  std::map<std::string, agents::ClaudePidSession> pid_sessions;
  for (auto& [pane, a] : agents) {
    if (a.agent != AgentKind::claude) continue;
    auto s = sources.pid_session(a.pid, a.startedMs);
    if (!s) continue;
    if (!a.cwd && s->cwd) a.cwd = s->cwd;
    pid_sessions.emplace(pane, std::move(*s));
  }

  std::map<std::string, std::string> matches;
  for (const auto& g : group_by_folder(agents)) match_group(g, agents, sources, matches);

  std::map<std::string, std::string> claims;  // conversation -> the pane whose record names it
  for (const auto& [pane, s] : pid_sessions) claims[s.sessionId] = pane;

  PaneAgentSessions out;
  for (const auto& [pane, a] : agents) {
    std::optional<std::string> m;
    if (auto it = matches.find(pane); it != matches.end()) m = it->second;
    if (m) {
      const auto claim = claims.find(*m);
      if (claim != claims.end() && claim->second != pane) m.reset();
    }
    std::optional<std::string> answer = m;
    if (const auto rec = pid_sessions.find(pane); rec != pid_sessions.end()) {
      const auto& p = rec->second.sessionId;
      answer = (!m || *m == p) ? p : choose_between(*m, p, a, sources);
    }
    out.emplace(pane, PaneAgentSession{a, std::move(answer)});
  }
  return out;
}

}  // namespace corvella::proctable
