// Pane addressing: who takes part in coordination, which panes a caller may
// see, and which one pane a target text names.

#include "coord/coord_state.hpp"
#include "coord/matching.hpp"

#include "common/text_pad.hpp"

#include <algorithm>

namespace corvella::coord {

namespace {

constexpr std::string_view kGatewayCaller = "gateway:http";
// One text serves both cases: resolve_target searches only the caller's own set, so it cannot tell
// a missing pane from one outside that set.
constexpr std::string_view kNoSuchPane = "no such pane, or it is not yours to address";

}  // namespace

// Any one of the four grounds is enough, tried in turn with one table held at a time. An id found
// in none of them answers false.
bool CoordState::pane_allowed(const std::string& id) const {
  if (spawnedLeads.with([&](const auto& t) { return t.contains(id); })) return true;
  if (is_chief(id)) return true;
  if (ties.with([&](const auto& t) { return t.contains(id); })) return true;
  return panes.with([&](const auto& t) {
    const auto it = t.find(id);
    return it != t.end() && it->second.allowed;
  });
}

// The panes are copied out, so the result stays usable after the tables are released, but it is a
// snapshot and does not follow later changes.
std::vector<CoordPane> CoordState::addressable_panes(const std::string& caller) const {
  std::vector<CoordPane> out;
  if (caller == kGatewayCaller) {
    panes.with([&](const auto& t) {
      for (const auto& [_, p] : t)
        if (p.allowed && p.kind != "peer") out.push_back(p);
    });
  } else if (is_chief(caller)) {
    panes.with([&](const auto& t) {
      for (const auto& [_, p] : t) out.push_back(p);
    });
  } else {
    // spawnedLeads stays held while ties and then panes are read. The caller's helpers are
    // gathered first, so ties is already released when panes is taken.
    spawnedLeads.with([&](const auto& spawned) {
      std::unordered_set<std::string> tied;
      ties.with([&](const auto& t) {
        for (const auto& [helper, lead] : t)
          if (lead == caller) tied.insert(helper);
      });
      panes.with([&](const auto& t) {
        for (const auto& [id, p] : t) {
          const auto s = spawned.find(id);
          // A pane the caller spawned counts whatever its kind; a tie counts only for a pane that
          // is not a "peer".
          const bool mine =
              (s != spawned.end() && s->second == caller) || (p.kind != "peer" && tied.contains(id));
          // The caller is in its own set even when its pane is not allowed.
          if (id == caller || p.allowed || mine) out.push_back(p);
        }
      });
    });
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CoordPane& a, const CoordPane& b) { return compare_names_ci(a.name, b.name); });
  return out;
}

// The steps run from exact to vague and the first single match wins: session id, name, PC with
// tab, peer entry, id prefix, then the loose match. Reordering them changes which pane a text
// names.
std::expected<CoordPane, std::string> CoordState::resolve_target(const std::string& caller,
                                                                 std::string_view target, bool loose) const {
  const auto set = addressable_panes(caller);
  for (const auto& p : set)
    if (p.sessionId == target) return p;

  const std::string folded = ascii_lower(target);
  // These pointers, like those in the later steps, point into `set`, which must stay unchanged
  // until a pane has been copied out.
  std::vector<const CoordPane*> named;
  for (const auto& p : set)
    if (ascii_lower(p.name) == folded) named.push_back(&p);
  if (named.size() == 1) return *named.front();
  if (named.size() > 1)
    return std::unexpected("'" + std::string(target) + "' is ambiguous (" + std::to_string(named.size()) +
                           " panes share that name) — use the id from `list`");

  // Two linked PCs of one name are told apart by their labels; the PC's own
  // name with the tab names the panes of both, and the answer names each as
  // `list` does.
  std::vector<const CoordPane*> plain;
  // With peerPc "Desk" and peerTab "Build", the target "desk:build" matches, as both sides are
  // folded.
  for (const auto& p : set)
    if (p.kind == "peer" && !p.peerTab.empty() && ascii_lower(p.peerPc + ":" + p.peerTab) == folded)
      plain.push_back(&p);
  if (plain.size() == 1) return *plain.front();
  if (plain.size() > 1) {
    std::string names;
    for (const auto* p : plain) names += (names.empty() ? "'" : ", '") + p->name + "'";
    return std::unexpected("'" + std::string(target) + "' is ambiguous (" + std::to_string(plain.size()) +
                           " linked PCs of that name have that tab: " + names +
                           ") — use one of these names or the id from `list`");
  }

  // Unlike the steps around it, several matches here are no error: the search goes on.
  const auto peers = filter_peer_entries(set, folded);
  if (peers.size() == 1) return *peers.front();

  // Five characters, as in "ab12c", never match as an id prefix; six do.
  if (common::code_point_count(target) >= 6) {
    std::vector<const CoordPane*> prefixed;
    for (const auto& p : set)
      if (ascii_lower(p.sessionId).starts_with(folded)) prefixed.push_back(&p);
    if (prefixed.size() == 1) return *prefixed.front();
    if (prefixed.size() > 1)
      return std::unexpected("'" + std::string(target) + "' is ambiguous (" +
                             std::to_string(prefixed.size()) +
                             " pane ids start with it) — give more of the id");
  }

  if (!loose) return std::unexpected(std::string(kNoSuchPane));
  // `names` keeps the order of `set`, so an index in `hits` is valid for both.
  std::vector<std::string> names;
  names.reserve(set.size());
  for (const auto& p : set) names.push_back(p.name);
  const auto hits = resolve_pane_in(target, names);
  if (hits.size() == 1) return set[hits.front()];
  if (hits.empty()) return std::unexpected(std::string(kNoSuchPane));
  std::string list;
  for (std::size_t i : hits) {
    if (!list.empty()) list += ", ";
    list += "'" + set[i].name + "'";
  }
  return std::unexpected("'" + std::string(target) + "' fits more than one pane: " + list +
                         " — use the exact name or the id from `list`");
}

}  // namespace corvella::coord
