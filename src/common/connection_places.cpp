/*
 * Hands out numbered places for connections and, when all are taken, evicts an idle one to admit a
 * newcomer. held_ and per_caller_ change together under mu_, so each count equals that caller's
 * entries in held_. An evicted connection's callback is moved out first and run by take only after
 * the lock is released.
 */
#include "common/connection_places.hpp"

namespace corvella::common {

std::optional<ConnectionPlaces::Place> ConnectionPlaces::take(std::uint64_t caller, std::function<void()> close) {
  std::function<void()> make_room;
  std::optional<Place> place;
  {
    std::lock_guard lock(mu_);
    if (auto it = per_caller_.find(caller); it != per_caller_.end() && it->second >= per_caller_limit_)
      return std::nullopt;
    if (held_.size() >= at_once_) {
      // The process holding most, and of its idle connections the oldest;
      // between equal holders, the one whose idle connection is oldest.
      auto chosen = held_.end();
      std::size_t most = 0;
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (!it->second.idle) continue;
        const std::size_t holds = per_caller_.at(it->second.caller);
        // Ids rise in order of arrival, so the strict comparison keeps the oldest among equals:
        // with idle ids 1 (A), 2 (B), 3 (B) and 4 (A), both callers hold two and id 1 goes.
        if (holds > most) {
          most = holds;
          chosen = it;
        }
      }
      if (chosen == held_.end()) return std::nullopt;
      make_room = std::move(chosen->second.close);
      forget(chosen);
    }
    const std::uint64_t id = next_id_++;
    held_.emplace(id, Held{.caller = caller, .idle = true, .close = std::move(close)});
    ++per_caller_[caller];
    place.emplace(shared_from_this(), id);
  }
  if (make_room) make_room();
  return place;
}

void ConnectionPlaces::forget(std::map<std::uint64_t, Held>::iterator it) {
  if (auto mine = per_caller_.find(it->second.caller); mine != per_caller_.end() && --mine->second == 0)
    per_caller_.erase(mine);
  held_.erase(it);
}

// Finds nothing when take has already evicted this id, so a place destroyed after its eviction
// does not lower the count twice.
void ConnectionPlaces::give_back(std::uint64_t id) {
  std::function<void()> dropped;  // destroyed with no lock held
  std::lock_guard lock(mu_);
  if (auto it = held_.find(id); it != held_.end()) {
    dropped = std::move(it->second.close);
    forget(it);
  }
}

bool ConnectionPlaces::start_serving(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = held_.find(id);
  if (it == held_.end()) return false;
  it->second.idle = false;
  it->second.close = nullptr;
  return true;
}

}  // namespace corvella::common
