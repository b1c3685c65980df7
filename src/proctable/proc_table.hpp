#pragma once
// The program's one process cache. It lists every process cheaply at most
// once per 1.5 s, and only inside a caller's call (nothing refreshes it in
// the background); costly details are read only for the few processes that
// can be agents, and only once per process (again once it runs another
// program under the same pid). One lock guards it all, held for a caller's
// whole pass, so passes run one after another.

#include "proctable/proc_info.hpp"
#include "proctable/proc_source.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace corvella::proctable {

// The least time between two full refreshes.
inline constexpr std::chrono::milliseconds kRefreshInterval{1500};

// What a caller sees of the table while it holds the lock.
class TableAccess {
 public:
  // Ordered by pid, so walks over the table visit processes in one order.
  std::map<std::uint32_t, ProcInfo>& processes() { return processes_; }
  // pid -> start time of the processes whose environment has been asked for.
  std::unordered_map<std::uint32_t, std::uint64_t>& env_read() { return env_read_; }

  // The refresh rule: a full refresh when 1.5 s have passed since the last
  // one, pruning `env_read` of processes that ended or whose pid moved on
  // when `prune`. An error when the list could not be read; the table
  // stays as it was and the next call tries again.
  std::expected<void, std::string> refresh_if_due(bool prune);

  // Reads the asked details of the given processes (pids not in the table
  // are skipped; nothing is dropped).
  void refresh_details(std::span<const std::uint32_t> pids, const DetailRequest& request);

  const ProcInfo* find(std::uint32_t pid) const;

 private:
  friend class ProcTable;
  explicit TableAccess(ProcSource& source, std::function<std::chrono::steady_clock::time_point()> clock);
  void refresh_all(std::vector<ProcEntry> listed);

  ProcSource& source_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::map<std::uint32_t, ProcInfo> processes_;
  std::chrono::steady_clock::time_point last_full_refresh_;
  std::unordered_map<std::uint32_t, std::uint64_t> env_read_;
};

class ProcTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ProcTable(std::shared_ptr<ProcSource> source, Clock clock = {});

  // Runs `fn(TableAccess&)` (which answers a value) under the lock, waiting as long as it takes.
  // Nothing when the table is broken. An exception escaping `fn` breaks the
  // table for good (its state may be half changed) and also answers
  // nothing.
  template <typename F>
  auto with_lock(F&& fn) -> std::optional<std::invoke_result_t<F, TableAccess&>>;

  bool broken() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ProcSource> source_;
  TableAccess access_;
  bool broken_ = false;
};

// The text callers answer when the table cannot be used.
inline constexpr std::string_view kTableBusy = "process table busy";

template <typename F>
auto ProcTable::with_lock(F&& fn) -> std::optional<std::invoke_result_t<F, TableAccess&>> {
  std::lock_guard lock(mu_);
  if (broken_) return std::nullopt;
  try {
    return std::forward<F>(fn)(access_);
  } catch (...) {
    // A pass that failed half way may have left the maps inconsistent;
    // nothing uses them again until the program restarts.
    broken_ = true;
    return std::nullopt;
  }
}

}  // namespace corvella::proctable
