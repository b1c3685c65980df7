#pragma once
// A process-wide map with a hard size bound that is kept by emptying the
// whole map when a new key arrives while it is full, rather than by
// tracking age or use: the caches it serves are small and cheap to refill.
// The lock is held for map operations only, never while files are read.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace corvella::agents {

struct StringPairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
    const std::size_t a = std::hash<std::string>{}(p.first);
    return a ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
  }
};

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class ClearingCache {
 public:
  explicit ClearingCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<Value> get(const Key& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // Stores `value` under `key`; a key not yet present while `capacity`
  // entries or more are held empties the map first.
  void put(const Key& key, Value value) {
    std::lock_guard lock(mu_);
    if (!map_.contains(key) && map_.size() >= capacity_) map_.clear();
    map_.insert_or_assign(key, std::move(value));
  }

  void erase(const Key& key) {
    std::lock_guard lock(mu_);
    map_.erase(key);
  }

  // Calls `fn(key, value&)` for every entry under the lock.
  template <typename Fn>
  void for_each(Fn&& fn) {
    std::lock_guard lock(mu_);
    for (auto& [k, v] : map_) fn(k, v);
  }

  void clear() {
    std::lock_guard lock(mu_);
    map_.clear();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<Key, Value, Hash> map_;
  std::size_t capacity_;
};

}  // namespace corvella::agents
