/*
 * Keeps the registry of panes and its side tables consistent, and passes the window's answers to
 * the requests waiting for them. Tables are reached through `with`, which holds that table's lock
 * for the call, and lookups hand out copies, so no result points into a table after its lock is
 * gone. An answer finds its waiter by request id and removes it. Where locks nest, the order is
 * pendingSpawns, spawnLeads, spawnedLeads; new code must keep it.
 */
#include "coord/coord_state.hpp"

#include "agents/reply_rules.hpp"
#include "common/text_pad.hpp"
#include "coord/matching.hpp"

namespace corvella::coord {

// The target comes last so that drop_target_keys can find a pane's entries by suffix. Ids must
// hold no line feed, or two pairs could share a key.
std::string pair_key(std::string_view caller, std::string_view target) {
  std::string key;
  key.reserve(caller.size() + 1 + target.size());
  key.append(caller).push_back('\n');
  key.append(target);
  return key;
}

CoordState::CoordState(CoordTimings t) : timings(t) {}

std::string CoordState::next_request_id(std::string_view prefix) {
  // fetch_add returns the value before the increment, so concurrent callers get different numbers:
  // at 7, prefix "s" gives "s7" and the next call uses 8.
  return std::string(prefix) + std::to_string(nextReqId.fetch_add(1));
}

std::optional<CoordPane> CoordState::find_pane(const std::string& id) const {
  return panes.with([&](const auto& t) -> std::optional<CoordPane> {
    const auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second;
  });
}

std::string CoordState::pane_name(const std::string& id) const {
  return panes.with([&](const auto& t) {
    const auto it = t.find(id);
    return it == t.end() ? std::string() : it->second.name;
  });
}

std::optional<bool> CoordState::has_agent(const std::string& id) const {
  return panes.with([&](const auto& t) -> std::optional<bool> {
    const auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second.agent;
  });
}

std::optional<std::string> CoordState::agent_state_of(const std::string& id) const {
  return panes.with([&](const auto& t) -> std::optional<std::string> {
    const auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second.state;
  });
}

// None means an unknown pane, false one that must wait. A pane in spawnedPanes also has to appear
// in readyPanes; other panes skip that test. The three tables are read one after another, so the
// answer can mix slightly different moments.
std::optional<bool> CoordState::pane_ready(const std::string& id) const {
  const bool fresh = spawnedPanes.with([&](const auto& s) { return s.contains(id); });
  const bool shown = readyPanes.with([&](const auto& s) { return s.contains(id); });
  const auto entry = find_pane(id);
  if (!entry) return std::nullopt;
  if (!entry->agent || entry->state == "waiting") return false;
  if (fresh && !shown) return false;
  return true;
}

bool CoordState::is_chief(const std::string& id) const {
  // With no chief set the stored id is empty, so an empty `id` would otherwise match it.
  if (id.empty()) return false;
  return chief.with([&](const std::string& c) { return c == id; });
}

namespace {

template <typename Map>
void drop_target_keys(Map& table, const std::string& id) {
  // The line feed makes the whole target match: for id "1", "x\n1" goes but "x\n11" stays. Pairs
  // in which the pane is the caller are kept.
  const std::string suffix = "\n" + id;
  std::erase_if(table, [&](const auto& kv) { return kv.first.ends_with(suffix); });
}

}  // namespace

// Each table is locked in turn, not all together, so another thread may briefly see a pane gone
// from `panes` but still in a side table. Forgetting an unknown id is harmless.
void CoordState::forget_pane(const std::string& id) {
  panes.with([&](auto& t) {
    t.erase(id);
    for (auto& [_, p] : t)
      if (p.lead == id) p.lead.clear();
  });
  screenMarks.with([&](auto& t) { drop_target_keys(t, id); });
  lastPrompts.with([&](auto& t) { drop_target_keys(t, id); });
  readMarks.with([&](auto& t) { drop_target_keys(t, id); });
  lastSeen.with([&](auto& t) { t.erase(id); });
  spawnedPanes.with([&](auto& s) { s.erase(id); });
  readyPanes.with([&](auto& s) { s.erase(id); });
  promptMarks.with([&](auto& t) { t.erase(id); });
  spawnedLeads.with([&](auto& t) { t.erase(id); });
  chief.with([&](std::string& c) {
    if (c == id) c.clear();
  });
}

void CoordState::prune_stale_panes(const std::function<bool(const std::string&)>& is_live) {
  std::vector<CoordPane> copies = panes.with([](const auto& t) {
    std::vector<CoordPane> out;
    out.reserve(t.size());
    for (const auto& [_, p] : t) out.push_back(p);
    return out;
  });
  // The stale ids are gathered first and forgotten after the locks are released, since forget_pane
  // takes the same locks again. `is_live` is passed on under the lastSeen lock and must not use
  // that table.
  const auto stale = lastSeen.with(
      [&](const auto& seen) { return collect_matching_panes(copies, seen, Clock::now(), is_live); });
  for (const auto& id : stale) forget_pane(id);
}

void CoordState::mark_prompted(const std::string& id, bool held) {
  // The whole mark is replaced, so what was seen since an earlier prompt is reset along with the
  // time.
  promptMarks.with([&](auto& t) { t[id] = PromptMark{.at = Clock::now(), .held = held}; });
}

void CoordState::remember_prompt(const std::string& caller, const std::string& target,
                                 std::string_view text) {
  // Whitespace is collapsed before the cut, so the 120 code points are counted on the collapsed
  // text. A later prompt for the same pair overwrites the anchor.
  std::string anchor(common::first_code_points(agents::collapse_whitespace(text), 120));
  lastPrompts.with([&](auto& t) { t[pair_key(caller, target)] = std::move(anchor); });
}

void CoordState::set_servers(std::vector<ServerMeta> list) {
  servers.with([&](auto& s) { s = std::move(list); });
}

namespace {

// Takes the waiter out of its table and hands it the answer, both under the
// table's lock (so a waiter whose time runs out finds either its entry or
// the answer).
template <typename T, typename V>
bool deliver(Pending<T>& table, const std::string& req_id, V&& value) {
  return table.with([&](auto& t) {
    const auto it = t.find(req_id);
    // An unknown id, such as a second answer to the same request, changes nothing and returns
    // false.
    if (it == t.end()) return false;
    it->second.give(std::forward<V>(value));
    t.erase(it);
    return true;
  });
}

}  // namespace

bool CoordState::window_reply(const std::string& req_id, boost::json::value reply) {
  return deliver(pendingWindow, req_id, std::move(reply));
}

bool CoordState::screen_reply(const std::string& req_id, std::optional<std::vector<std::string>> lines) {
  return deliver(pendingScreens, req_id, std::move(lines));
}

bool CoordState::approved(const std::string& req_id, std::string decision) {
  return deliver(pendingApprovals, req_id, std::move(decision));
}

bool CoordState::spawned(const std::string& req_id, const std::string& session_id) {
  const auto tie_to_lead = [&] {
    spawnLeads.with([&](auto& leads) {
      const auto lead = leads.find(req_id);
      // A request without a recorded lead leaves spawnedLeads alone. Otherwise the entry moves
      // from request id to session id, so it is used once.
      if (lead == leads.end()) return;
      spawnedLeads.with([&](auto& done) { done[session_id] = lead->second; });
      leads.erase(lead);
    });
  };
  return pendingSpawns.with([&](auto& pending) {
    const auto it = pending.find(req_id);
    if (it == pending.end()) {
      // The spawn gave up waiting, but the helper did open: it still
      // belongs to the lead it was opened for.
      tie_to_lead();
      return false;
    }
    // Copied out because the erase below destroys the table's own slot.
    auto slot = it->second;
    pending.erase(it);
    // Both records are made before the waiter gets the id; otherwise it could ask pane_ready about
    // the new pane before the pane counts as freshly spawned.
    spawnedPanes.with([&](auto& s) { s.insert(session_id); });
    tie_to_lead();
    slot.give(session_id);
    return true;
  });
}

}  // namespace corvella::coord
