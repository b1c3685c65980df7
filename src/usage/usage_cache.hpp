#pragma once
// The record cache of the local scan: one entry per log file, brought up to
// date by walks that read only what was appended or rewritten.

#include "usage/log_files.hpp"
#include "usage/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvella::usage {

// Size and last-write time of a log file as seen at its last read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct UsageCacheEntry {
  std::uint8_t kind = kClaude;  // under which the file was first found
  std::vector<UsageRecord> records;
  std::uint64_t offset = 0;  // bytes consumed (appended logs only)
  std::optional<FileStamp> stamp;
  LogReaderState state;
};

// Keyed by the file's full path.
using UsageCacheMap = std::unordered_map<std::string, UsageCacheEntry>;

// One log file a walk looks at.
struct WorkItem {
  std::filesystem::path path;
  std::uint8_t kind = kClaude;
  SharedText project;  // Gemini: the chat folder's project; else null
};

// The files of every root, Claude, Codex, Gemini, OpenCode in that order,
// and the names of the agents whose roots exist.
std::vector<std::string> build_work_list(const AgentLogRoots& roots, std::vector<WorkItem>& items);

// Brings `cache` up to date, item by item: files last written before
// `since_ms` are read only when already cached, appended logs are read from
// their offset, whole files again only when their stamp changed. The
// caller holds the cache's lock around each call; `add` plans an item,
// `run` reads the planned ones (on up to `threads` threads, 0 for the
// default of four; each entry is touched by one thread only).
class CacheWalk {
 public:
  CacheWalk(UsageCacheMap& cache, std::int64_t since_ms, unsigned threads = 0);

  void add(const WorkItem& item);
  void run();
  // Drops every entry whose path no `add` met.
  void prune();

 private:
  struct Job {
    UsageCacheEntry* entry;
    const WorkItem* item;
    FileStamp seen;
  };
  UsageCacheMap& cache_;
  std::int64_t since_ns_;
  unsigned threads_;
  std::unordered_set<std::string> seen_;
  std::vector<Job> jobs_;
};

// The whole walk under the caller's lock: work list, reads, prune. Answers
// the agents whose roots exist.
std::vector<std::string> collect_agent_usage(UsageCacheMap& cache, const AgentLogRoots& roots,
                                             std::int64_t since_ms, unsigned threads = 0);

}  // namespace corvella::usage
