#include "usage/remote/remote_cache.hpp"

#include "usage/siphash.hpp"

#include <sodium.h>

#include <array>
#include <mutex>

namespace corvella::usage::remote {

namespace {

std::array<std::uint64_t, 2> hash_key() {
  static const std::array<std::uint64_t, 2> key = [] {
    std::array<std::uint64_t, 2> k{};
    if (sodium_init() < 0) return k;  // no random source: a fixed key still hashes correctly
    randombytes_buf(k.data(), sizeof k);
    return k;
  }();
  return key;
}

struct Cache {
  std::mutex mu;  // held for one take or one return, never across a request
  std::unordered_map<std::string, ServerUsageFiles, SeededTextHash> servers;
};

Cache& cache() {
  // Never destroyed: an abandoned scan's lease may end during exit.
  static Cache* instance = new Cache();
  return *instance;
}

}  // namespace

std::size_t SeededTextHash::operator()(const std::string& s) const {
  const auto key = hash_key();
  return static_cast<std::size_t>(siphash13(s, key[0], key[1]));
}

RemoteUsageLease::RemoteUsageLease(std::string server_id) : server_id_(std::move(server_id)) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  if (auto it = c.servers.find(server_id_); it != c.servers.end()) {
    files_ = std::move(it->second);
    c.servers.erase(it);
  }
}

RemoteUsageLease::~RemoteUsageLease() {
  if (server_id_.empty()) return;
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.servers.insert_or_assign(server_id_, std::move(files_));
}

std::size_t remote_cached_files(const std::string& server_id) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  auto it = c.servers.find(server_id);
  return it == c.servers.end() ? 0 : it->second.size();
}

void clear_remote_usage_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.servers.clear();
}

}  // namespace corvella::usage::remote
