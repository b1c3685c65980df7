#include "usage/local_usage.hpp"

#include "usage/grouping.hpp"
#include "usage/project_label.hpp"
#include "usage/usage_cache.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvella::usage {

namespace {

// The one thread every scan runs on. Callers come from whichever thread of
// the worker pool is free, and each of those threads allocates from an
// arena of its own; a scan of many records frees tens of megabytes at its
// end, and the allocator kept them in the arena of the thread that had
// freed them, so with unchanged logs every reading from another thread of
// the pool added its whole size to the program. On one thread, the next
// scan reuses what the last one freed.
class ScanThread {
 public:
  ScanThread() = default;
  ScanThread(const ScanThread&) = delete;
  ScanThread& operator=(const ScanThread&) = delete;
  ~ScanThread() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Runs `job` there and answers its result; blocks the caller meanwhile.
  // Without a thread to be had, the caller runs it itself.
  template <class Job>
  auto run(Job job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      if (!started()) {
        task();
        return result.get();
      }
      jobs_.push_back([&task] { task(); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  bool started() {  // under mu_
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void serve() {
    pthread_setname_np(pthread_self(), "usage-scan");
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct LocalUsage::State {
  ScanThread scans;
  LocalUsageOptions options;
  mutable std::mutex mu;  // guards cache: a scan holds it from its walk to its answer
  UsageCacheMap cache;
  std::atomic<bool> warm_started{false};

  void warm_walk() {
    const std::int64_t since = options.now_ms() - kWarmWindowMs;
    const AgentLogRoots roots = options.roots();
    std::vector<WorkItem> items;
    build_work_list(roots, items);
    CacheWalk walk(cache, since, 1);
    for (const auto& item : items) {
      std::lock_guard lock(mu);
      walk.add(item);
      walk.run();
    }
    std::lock_guard lock(mu);
    walk.prune();
  }
};

LocalUsage::LocalUsage(LocalUsageOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

LocalUsage::~LocalUsage() = default;

UsageDetail LocalUsage::scan_usage_window(std::int64_t from_ms, std::int64_t to_ms,
                                          std::span<const std::string> projects) {
  return state_->scans.run([&] { return scan_here(from_ms, to_ms, projects); });
}

UsageDetail LocalUsage::scan_here(std::int64_t from_ms, std::int64_t to_ms, std::span<const std::string> projects) {
  State& s = *state_;
  const std::int64_t now = s.options.now_ms();
  const std::int64_t recent_from = now - kRecentWindowMs;
  const std::int64_t since = std::min(recent_from, from_ms);
  const AgentLogRoots roots = s.options.roots();

  std::lock_guard lock(s.mu);
  UsageDetail detail;
  detail.agents = collect_agent_usage(s.cache, roots, since, s.options.read_threads);
  UsageGrouping grouping(from_ms, to_ms, now, projects, "local");
  for (const auto& [path, entry] : s.cache)
    for (const auto& r : entry.records) grouping.add(r);
  detail.rows = grouping.rows();
  detail.recent = grouping.recent();
  return detail;
}

UsageReport LocalUsage::report_last_day(std::span<const std::string> projects) {
  const std::int64_t now = state_->options.now_ms();
  UsageDetail detail = scan_usage_window(now - kDayMs, now + 1, projects);

  if (state_->options.warm_up && !state_->warm_started.exchange(true)) {
    try {
      std::thread([state = state_] {
        pthread_setname_np(pthread_self(), "usage-warm");
        std::this_thread::sleep_for(state->options.warm_delay);
        state->warm_walk();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: later scans fill the cache themselves; the
      // flag stays set so this is not tried again.
    }
  }

  const bool found = !detail.agents.empty() || !detail.rows.empty();
  UsageReport report;
  report.by_project.assign(projects.size(), UsageTotals{.found = found});
  std::vector<std::string_view> keys;
  keys.reserve(projects.size());
  for (const auto& p : projects) keys.push_back(trim_trailing_separators(p));

  auto add_row = [](UsageTotals& t, const UsageRow& r) {
    t.input = add_sat(t.input, r.input);
    t.output = add_sat(t.output, r.output);
    t.cache_read = add_sat(t.cache_read, r.cache_read);
    t.cache_write = add_sat(t.cache_write, r.cache_write);
    t.cost_usd += r.cost_usd;
    t.messages = add_sat(t.messages, r.messages);
  };
  for (const auto& row : detail.rows) {
    add_row(report.total, row);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == row.project) {
        add_row(report.by_project[i], row);
        break;
      }
    }
  }
  report.total.found = found;
  report.recent = std::move(detail.recent);
  return report;
}

void LocalUsage::warm() {
  state_->warm_walk();
}

bool LocalUsage::warm_started() const {
  return state_->warm_started.load();
}

std::size_t LocalUsage::cached_files() const {
  std::lock_guard lock(state_->mu);
  return state_->cache.size();
}

LocalUsage& local_usage() {
  // Never destroyed: the warm-up thread may outlive main's return.
  static LocalUsage* instance = new LocalUsage();
  return *instance;
}

}  // namespace corvella::usage
