#pragma once
// Small pure operations over copies of registry entries: the loose form of
// a pane name and loose matching, the panes of a linked PC by their bare
// name, the choice of stale entries, busy pane names, the place tag of a
// pane, name order and the Unix time.

#include "coord/coord_pane.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvella::coord {

// Only the letters and numbers of any script, each lower-cased on its own
// (full mapping): "Web UI-2" gives "webui2".
std::string loose_name_key(std::string_view text);

// The loose match of a target against names: an empty result for none,
// otherwise the matching indices, ascending. Equal keys win over
// containment, which needs a key of at least two characters.
std::vector<std::size_t> resolve_pane_in(std::string_view target, std::span<const std::string> names);

// ASCII letters lowered, every other byte as it is.
std::string ascii_lower(std::string_view s);

// The "peer" panes whose name after its first ':' equals `lowered_target`
// once that part's ASCII letters are lowered.
std::vector<const CoordPane*> filter_peer_entries(std::span<const CoordPane> panes,
                                                  std::string_view lowered_target);

// Panes the window stopped reporting: not "peer", `is_live` false, and
// last reported at least 120 whole seconds before `now`.
std::vector<std::string> collect_matching_panes(
    std::span<const CoordPane> panes, const std::unordered_map<std::string, Clock::time_point>& last_seen,
    Clock::time_point now, const std::function<bool(const std::string&)>& is_live);

// The names of the other live, non-"peer" panes that are "working" or
// "stalled", sorted by bytes.
std::vector<std::string> busy_pane_names(std::span<const CoordPane> panes, std::string_view skip,
                                         const std::function<bool(const std::string&)>& is_live);

// "peer:{serverId}", "ssh:{serverId}" (none for an SSH pane without a saved
// server) or "local".
std::optional<std::string> pane_place_tag(const CoordPane& pane);

std::uint64_t unix_now_secs();

// Names compared with ASCII letters lowered, byte by byte, a prefix first.
bool compare_names_ci(std::string_view a, std::string_view b);

}  // namespace corvella::coord
