// The window's report of one pane (coord_update): participation, the entry
// itself, readiness of spawned panes and the prompt marks.

#include "coord/coord_env.hpp"
#include "coord/coord_state.hpp"
#include "usage/project_label.hpp"

namespace corvella::coord {

namespace {

bool allowed_by_store(const StoreView& store, const PaneReport& r) {
  if (r.serverId) {
    for (const auto& s : store.servers)
      if (s.id == *r.serverId && s.coordAllowed) return true;
  }
  for (const auto& p : store.projects)
    if (p.coord && usage::path_is_under(r.cwd, p.path)) return true;
  return false;
}

bool is_busy_state(std::string_view state) {
  return state == "working" || state == "waiting" || state == "stalled";
}

}  // namespace

bool CoordState::update_pane(const PaneReport& r,
                             const std::function<std::expected<StoreView, std::string>()>& read_store) {
  bool allowed = false;
  if (r.allowOverride) {
    allowed = *r.allowOverride;
  } else {
    // A known pane keeps its participation (a join granted earlier
    // survives), and the store is not read again for it.
    const auto known = panes.with([&](const auto& t) -> std::optional<bool> {
      const auto it = t.find(r.sessionId);
      if (it == t.end() || it->second.cwd.empty()) return std::nullopt;
      return it->second.allowed;
    });
    if (known) {
      allowed = *known;
    } else if (joinAllowed.with([&](const auto& set) { return set.contains(r.sessionId); })) {
      // A pane without a folder (an SSH pane seldom reports one) is not
      // "known" above; a join admitted this run must still hold for it
      // rather than fall back to the store on its next report.
      allowed = true;
    } else {
      const auto store = read_store();
      allowed = store && allowed_by_store(*store, r);
    }
  }

  CoordPane entry{.sessionId = r.sessionId,
                  .name = r.name,
                  .cwd = r.cwd,
                  .state = r.agentState,
                  .kind = r.kind,
                  .lead = r.lead.value_or(""),
                  .serverId = r.serverId.value_or(""),
                  .agentSession = r.agentSession.value_or(""),
                  .agentKind = r.agentKind.value_or(""),
                  .tui = r.tui,
                  .agent = r.agent.value_or(false),
                  .allowed = allowed,
                  .resumed = r.resumed};

  if (entry.tui && entry.state == "idle" &&
      spawnedPanes.with([&](const auto& s) { return s.contains(r.sessionId); }))
    readyPanes.with([&](auto& s) { s.insert(r.sessionId); });

  promptMarks.with([&](auto& t) {
    const auto it = t.find(r.sessionId);
    if (it == t.end()) return;
    PromptMark& m = it->second;
    if (m.held) {
      if (entry.state == "done") m = PromptMark{.at = Clock::now()};
      return;
    }
    if (entry.state == "done") return;
    m.seenNotDone = true;
    if (is_busy_state(entry.state)) m.seenBusy = true;
  });

  lastSeen.with([&](auto& t) { t[r.sessionId] = Clock::now(); });
  panes.with([&](auto& t) { t[r.sessionId] = std::move(entry); });
  return allowed;
}

void CoordState::reset() {
  panes.with([](auto& t) { std::erase_if(t, [](const auto& kv) { return kv.second.kind != "peer"; }); });
  lastSeen.with([](auto& t) { t.clear(); });
  spawnedPanes.with([](auto& s) { s.clear(); });
  readyPanes.with([](auto& s) { s.clear(); });
  const auto drop_all = [](auto& pending) {
    for (auto& [_, slot] : pending) slot.drop();
    pending.clear();
  };
  pendingSpawns.with(drop_all);
  joinAsking.with([](auto& j) { j.reset(); });
  pendingApprovals.with(drop_all);
  spawnLeads.with([](auto& t) { t.clear(); });
  readMarks.with([](auto& t) { t.clear(); });
  promptMarks.with([](auto& t) { t.clear(); });
  lastPrompts.with([](auto& t) { t.clear(); });
  screenMarks.with([](auto& t) { t.clear(); });
  pendingScreens.with(drop_all);
  pendingWindow.with(drop_all);
  chief.with([](std::string& c) { c.clear(); });
}

}  // namespace corvella::coord
