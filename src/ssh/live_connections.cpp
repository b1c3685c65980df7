/*
 * Keeps one mutex-guarded list of weak references, in order of registration, and purges expired
 * entries at the start of each operation. Lookups turn a weak entry into a shared one that keeps
 * the connection alive for the caller.
 */
#include "ssh/live_connections.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace corvella::ssh {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, std::weak_ptr<SshConnection>>> entries;

  // The caller must hold mu.
  void drop_dead() {
    std::erase_if(entries, [](const auto& e) { return e.second.expired(); });
  }
};

Registry& live_connections() {
  // Built on first use, which C++ makes safe between threads.
  static Registry registry;
  return registry;
}

}  // namespace

void register_live_connection(std::string_view server_id, const SharedConnection& connection) {
  Registry& r = live_connections();
  std::lock_guard lock(r.mu);
  r.drop_dead();
  r.entries.emplace_back(std::string(server_id), connection);
}

SharedConnection find_live_connection(std::string_view server_id) {
  Registry& r = live_connections();
  std::lock_guard lock(r.mu);
  r.drop_dead();
  // The search ends at the first matching id, even if its lock() gives null because the last
  // holder let go after the purge.
  for (const auto& [id, weak] : r.entries)
    if (id == server_id) return weak.lock();
  return nullptr;
}

std::size_t live_connection_count() {
  Registry& r = live_connections();
  std::lock_guard lock(r.mu);
  r.drop_dead();
  return r.entries.size();
}

void stop_live_connections() {
  std::vector<SharedConnection> live;
  {
    Registry& r = live_connections();
    std::lock_guard lock(r.mu);
    r.drop_dead();
    for (const auto& [id, weak] : r.entries)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  // Stopped and released outside the lock: a last holder's release may
  // come back to the list.
  for (const auto& c : live) stop_connection(*c);
}

}  // namespace corvella::ssh
