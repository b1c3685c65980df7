// Helper and lead ties: the tie table itself, and the questions asked of
// the three places a lead is recorded (the registry's `lead`, the
// spawned-helper table and the tie table).

#include "coord/coord_state.hpp"

namespace corvella::coord {

namespace {

// The closing colon keeps link `1` from matching leads of link `12`.
std::string link_prefix(std::string_view link_id) {
  return "peer:" + std::string(link_id) + ":";
}

}  // namespace

// An empty lead removes the tie, so the table never gains an empty lead here; a new lead replaces
// the old one.
void CoordState::tie_helper(const std::string& helper, const std::string& lead) {
  ties.with([&](auto& t) {
    if (lead.empty())
      t.erase(helper);
    else
      t[helper] = lead;
  });
}

// The prefix is tested against the lead, not the helper's key: this drops ties to leads that live
// on the link.
void CoordState::untie_link(std::string_view link_id) {
  const std::string prefix = link_prefix(link_id);
  ties.with(
      [&](auto& t) { std::erase_if(t, [&](const auto& kv) { return kv.second.starts_with(prefix); }); });
}

void CoordState::forget_link(std::string_view link_id) {
  panes.with([&](auto& t) {
    std::erase_if(t,
                  [&](const auto& kv) { return kv.second.kind == "peer" && kv.second.serverId == link_id; });
  });
  untie_link(link_id);
}

std::optional<std::string> CoordState::lead_of(const std::string& id) const {
  return ties.with([&](const auto& t) -> std::optional<std::string> {
    const auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second;
  });
}

// The first source with an answer wins: registry lead A, requester B and tie C give A. An empty
// registry lead counts as none. Each table is read in a separate `with` call, so the answer is not
// one snapshot of all three.
std::optional<std::string> CoordState::effective_lead(const std::string& id) const {
  const std::string registered = panes.with([&](const auto& t) {
    const auto it = t.find(id);
    return it == t.end() ? std::string() : it->second.lead;
  });
  if (!registered.empty()) return registered;
  auto requester = spawnedLeads.with([&](const auto& t) -> std::optional<std::string> {
    const auto it = t.find(id);
    if (it == t.end()) return std::nullopt;
    return it->second;
  });
  if (requester) return requester;
  return lead_of(id);
}

// The second look at `spawnedLeads` matters when a registry lead hides the requester: a helper
// registered under A but spawned by B is led by both. A tie has no such second look, so it counts
// only when the other two sources are silent.
bool CoordState::leads(const std::string& a, const std::string& b) const {
  if (a.empty() || b.empty() || a == b) return false;
  if (effective_lead(b) == a) return true;
  return spawnedLeads.with([&](const auto& t) {
    const auto it = t.find(b);
    return it != t.end() && it->second == a;
  });
}

// The same test as `leads`, taken in both directions, so the order of the arguments does not
// matter.
bool CoordState::connected(const std::string& a, const std::string& b) const {
  if (a.empty() || b.empty() || a == b) return false;
  if (effective_lead(a) == b || effective_lead(b) == a) return true;
  return spawnedLeads.with([&](const auto& t) {
    const auto ia = t.find(a);
    const auto ib = t.find(b);
    return (ia != t.end() && ia->second == b) || (ib != t.end() && ib->second == a);
  });
}

// Typing into the other pane is allowed both ways between lead and helper, but `fetch` only from
// lead to helper. Any other op gets false, however the two are tied.
bool CoordState::lead_helper_op(std::string_view op, const std::string& caller,
                                const std::string& target) const {
  if (op == "prompt" || op == "send") return leads(caller, target) || leads(target, caller);
  if (op == "fetch") return leads(caller, target);
  return false;
}

}  // namespace corvella::coord
