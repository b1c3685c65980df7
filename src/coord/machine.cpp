/*
 * Words a pane's place by comparing its tag from pane_place_tag with the caller's, so one pane can
 * read as "this machine" to one caller and as a server's name to another.
 */
#include "coord/machine.hpp"

#include "coord/matching.hpp"

#include <algorithm>

namespace corvella::coord {

ServerNames server_names(CoordEnv& env) {
  ServerNames out;
  if (auto store = env.read_store())
    for (const auto& s : store->servers) out.emplace(s.id, s.name);
  return out;
}

std::string describe_machine(const CoordPane* caller, const CoordPane& pane, const ServerNames& names) {
  const auto place = pane_place_tag(pane);
  if (!place) return "a remote machine";
  if (caller) {
    const auto own = pane_place_tag(*caller);
    if (own && *own == *place) return "this machine";
  }
  if (*place == "local") return "the local PC";
  if (place->starts_with("peer:")) {
    // A pane named "desk:api" gives "the PC 'desk'"; with no colon, npos makes substr return the
    // whole name.
    const auto colon = pane.name.find(':');
    return "the PC '" + pane.name.substr(0, colon) + "' (another computer, linked through Corvella)";
  }
  const auto it = names.find(pane.serverId);
  return it == names.end() ? "another machine" : it->second;
}

std::string code_sync_mode(std::span<const std::string> places) {
  if (places.empty()) return "";
  // Compares by exact text, so this literal must stay the same as the one describe_machine
  // returns.
  const auto here = std::count(places.begin(), places.end(), "this machine");
  if (here == static_cast<std::ptrdiff_t>(places.size())) return "same";
  if (here == 0) return "other";
  return "mixed";
}

}  // namespace corvella::coord
