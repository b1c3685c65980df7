#pragma once
// Usage on this PC: the process-wide record cache, the scan of a time
// window, the last-day report and the warm-up that fills the cache.

#include "usage/answers.hpp"
#include "usage/log_files.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace corvella::usage {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kWarmWindowMs = 2'678'400'000;  // 31 days

struct LocalUsageOptions {
  // Where the logs are; the user's own folders unless a test says otherwise.
  std::function<AgentLogRoots()> roots = [] { return agent_log_roots(); };
  // Milliseconds since the Unix epoch.
  std::function<std::int64_t()> now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The first report starts the warm-up, which waits this long first.
  bool warm_up = true;
  std::chrono::milliseconds warm_delay{20'000};
  unsigned read_threads = 0;  // 0: one a core, from four to eight
};

class LocalUsage {
 public:
  explicit LocalUsage(LocalUsageOptions options = {});
  ~LocalUsage();
  LocalUsage(const LocalUsage&) = delete;
  LocalUsage& operator=(const LocalUsage&) = delete;

  // Rows of from_ms <= t < to_ms, the recent series of the last 10 hours
  // and the agents whose folders exist. Blocking; never fails.
  UsageDetail scan_usage_window(std::int64_t from_ms, std::int64_t to_ms,
                                std::span<const std::string> projects);

  // The last 24 hours, overall and per requested folder. The first call
  // starts the warm-up thread after its own scan.
  UsageReport report_last_day(std::span<const std::string> projects);

  // The warm-up's walk over the last 31 days, taking the cache lock per
  // file so that scans are never held up behind the whole walk.
  void warm();

  // Whether a report has started the warm-up (tests).
  bool warm_started() const;
  // How many log files the cache holds (tests, benchmarks).
  std::size_t cached_files() const;

 private:
  // The scan itself, on the calling thread.
  UsageDetail scan_here(std::int64_t from_ms, std::int64_t to_ms, std::span<const std::string> projects);

  struct State;
  std::shared_ptr<State> state_;
};

// The program's one instance, living as long as the process.
LocalUsage& local_usage();

}  // namespace corvella::usage
