#pragma once
// The process-wide cache of records read from servers' log files, so that
// a repeated scan moves only what the agents appended. A scan takes its
// server's files out under the cache's lock and puts them back when its
// lease ends, also when the scan was abandoned or failed.

#include "usage/record.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvella::usage::remote {

struct RemoteUsageFile {
  LogReaderState state;
  std::vector<UsageRecord> records;
  std::uint64_t offset = 0;  // bytes consumed: the next read starts here
  std::uint64_t size = 0;    // at the last complete read
  std::uint32_t mtime = 0;
};

// Keyed by paths the server's listings named: hashed with a key drawn at
// start-up, so that no server can choose names that collide.
struct SeededTextHash {
  std::size_t operator()(const std::string& s) const;
};
using ServerUsageFiles = std::unordered_map<std::string, RemoteUsageFile, SeededTextHash>;

class RemoteUsageLease {
 public:
  // Takes the server's files out of the cache (an empty map when none are
  // there, also while another scan of the server holds them).
  explicit RemoteUsageLease(std::string server_id);
  // Puts them back, replacing what is there; nothing is kept for "".
  ~RemoteUsageLease();
  RemoteUsageLease(const RemoteUsageLease&) = delete;
  RemoteUsageLease& operator=(const RemoteUsageLease&) = delete;

  ServerUsageFiles& files() { return files_; }

 private:
  std::string server_id_;
  ServerUsageFiles files_;
};

// How many files the cache holds for the server (tests).
std::size_t remote_cached_files(const std::string& server_id);
// Empties the cache (tests).
void clear_remote_usage_cache();

}  // namespace corvella::usage::remote
