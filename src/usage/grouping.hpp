#pragma once
// Groups usage records into rows per agent, model, day and project, and
// into the 5-minute buckets of the last 10 hours.

#include "usage/answers.hpp"
#include "usage/project_label.hpp"
#include "usage/record.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvella::usage {

inline constexpr std::int64_t kRecentWindowMs = 36'000'000;  // 10 hours
inline constexpr std::int64_t kBucketMs = 300'000;           // 5 minutes

class UsageGrouping {
 public:
  // Rows take records with from_ms <= ts < to_ms; the recent series those
  // with now - 10 h <= ts <= now. `projects` only decide the labels.
  UsageGrouping(std::int64_t from_ms, std::int64_t to_ms, std::int64_t now_ms,
                std::span<const std::string> projects, std::string host);

  // Counts the record unless it lies outside both windows or its
  // non-zero de-duplication key was already counted.
  void add(const UsageRecord& r);

  // Rows sorted by day, agent, model, project (bytes).
  std::vector<UsageRow> rows() const;
  // Buckets sorted by start, then agent.
  std::vector<UsageRecent> recent() const;

 private:
  struct RowKey {
    std::uint8_t agent;
    std::string model, day, label;
    bool operator==(const RowKey&) const = default;
  };
  struct RowKeyHash {
    std::size_t operator()(const RowKey& k) const;
  };
  struct Counters {
    std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0, messages = 0;
    double cost = 0;
  };

  const std::string& label_of(const SharedText& project);
  const std::string& day_of(std::int64_t ts_ms);

  std::int64_t from_, to_, now_, recent_from_;
  std::span<const std::string> projects_;
  GeminiProjectHashes hashes_;
  std::string host_;
  std::unordered_set<std::uint64_t> keys_;
  std::unordered_map<std::string, std::string> labels_;
  std::unordered_map<std::int64_t, std::string> days_;  // by minute
  std::unordered_map<RowKey, Counters, RowKeyHash> rows_;
  std::map<std::pair<std::int64_t, std::uint8_t>, std::pair<double, std::uint64_t>> buckets_;
};

// Rounds down to a multiple of `step`, toward minus infinity.
std::int64_t floor_to(std::int64_t t, std::int64_t step);

}  // namespace corvella::usage
