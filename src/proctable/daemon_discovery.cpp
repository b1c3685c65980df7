/*
 * Finds the shell pids of daemon-hosted panes and records them in the pane pid registry.
 * discover_daemon_shells keeps the ids that still lack a pid, takes a rate-limited turn, and runs
 * environment matching on the blocking executor. If that leaves panes without a shell, it asks the
 * daemon for its sessions and pairs them with the daemon's children by start time. The environment
 * pass must come first, because the pids it records become the known pairs that the second pass
 * checks itself against.
 */
#include "proctable/daemon_discovery.hpp"

#include "common/blocking.hpp"
#include "proctable/classify.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace corvella::proctable {

namespace asio = boost::asio;

std::vector<ChildRecord> child_processes(ProcTable& table, std::uint32_t pid) {
  auto children = table.with_lock([&](TableAccess& t) {
    std::vector<ChildRecord> out;
    // A failed list leaves the table as it stood; the children it holds are
    // still the best answer there is.
    (void)t.refresh_if_due(false);
    for (const auto& [child, p] : t.processes())
      if (p.parent == pid && !is_console_host(p.name)) out.push_back({child, p.start_time});
    return out;
  });
  // When the locked call yields no value, callers see the same empty list as for a daemon without
  // children, and both matchers then record nothing.
  return children.value_or(std::vector<ChildRecord>{});
}

std::size_t match_daemon_shells_by_env(ProcTable& table, panes::PanePids& pids, std::uint32_t daemon_pid,
                                       std::span<const std::string> ids) {
  if (ids.empty()) return 0;
  const auto children = child_processes(table, daemon_pid);
  if (children.empty()) return 0;
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  auto count = table.with_lock([&](TableAccess& t) {
    std::vector<std::uint32_t> child_pids;
    for (const auto& c : children) child_pids.push_back(c.pid);
    // Environments are requested for the daemon's children alone, and only where the table does
    // not know them yet.
    t.refresh_details(child_pids, {.environ = DetailMode::if_unknown});
    std::size_t recorded = 0;
    for (const auto pid : child_pids) {
      const ProcInfo* p = t.find(pid);
      // The children were listed under an earlier hold of the lock, so a pid may have left the
      // table since.
      if (!p) continue;
      const auto pane = read_session_env(p->environ);
      // The table's lock may be held while the registry's is taken, never
      // the other way round.
      if (pane && wanted.contains(*pane) && !pids.has_pane_pid(*pane)) {
        // Recording inside the loop makes has_pane_pid refuse a second child that names the same
        // pane, so the count is of distinct panes.
        pids.set_pane_pid(*pane, pid);
        ++recorded;
      }
    }
    return recorded;
  });
  return count.value_or(0);
}

std::vector<std::pair<std::string, std::uint32_t>> pair_sessions_by_start(
    std::vector<DaemonSessionRecord> sessions, std::vector<ChildRecord> children,
    const std::unordered_map<std::string, std::uint32_t>& known) {
  // With unequal counts nothing tells which entry lacks a partner, and pairing by position could
  // shift every later pair.
  if (sessions.empty() || sessions.size() != children.size()) return {};
  std::sort(sessions.begin(), sessions.end(),
            [](const auto& a, const auto& b) { return a.start_time < b.start_time; });
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.start_time < b.start_time; });
  // Equal start times leave the order within the tie arbitrary, so position would no longer
  // identify a pair. The sizes are equal here, so i is valid in both lists.
  for (std::size_t i = 1; i < sessions.size(); ++i)
    if (sessions[i].start_time == sessions[i - 1].start_time ||
        children[i].start_time == children[i - 1].start_time)
      return {};
  std::vector<std::pair<std::string, std::uint32_t>> pairs;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto a = sessions[i].start_time;
    const auto b = children[i].start_time;
    // The smaller is taken from the larger because the values are unsigned. Starts of 100 and 103
    // differ by 3 and pair; 100 and 104 differ by 4 and discard the whole result.
    if ((a > b ? a - b : b - a) >= kStartMatchToleranceSecs) return {};
    const auto k = known.find(sessions[i].session_id);
    // A contradiction with one recorded pid puts the whole ordering in doubt, so the pairs already
    // collected are dropped too.
    if (k != known.end() && k->second != children[i].pid) return {};
    if (k == known.end()) pairs.emplace_back(sessions[i].session_id, children[i].pid);
  }
  return pairs;
}

void match_daemon_shells_by_start(ProcTable& table, panes::PanePids& pids, std::uint32_t daemon_pid,
                                  std::span<const DaemonSessionRecord> sessions) {
  auto children = child_processes(table, daemon_pid);
  const auto known = pids.copy();
  for (auto& [id, pid] :
       pair_sessions_by_start({sessions.begin(), sessions.end()}, std::move(children), known))
    pids.set_pane_pid(id, pid);
}

DaemonDiscovery::DaemonDiscovery(std::shared_ptr<ProcTable> table, std::shared_ptr<panes::PanePids> pids,
                                 std::shared_ptr<DaemonView> daemon, asio::any_io_executor blocking,
                                 Clock clock, WallSeconds wall)
    : table_(std::move(table)),
      pids_(std::move(pids)),
      daemon_(std::move(daemon)),
      blocking_(std::move(blocking)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      wall_(wall ? std::move(wall) : WallSeconds([] {
        // Session starts computed from this are compared with the children's start times, so a
        // replacement clock must count in the same seconds.
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
      })) {}

bool DaemonDiscovery::take_scan_turn() {
  std::lock_guard lock(scan_mu_);
  const auto now = clock_();
  // A reading earlier than the last turn also counts as too soon, which keeps the subtraction from
  // going negative.
  if (scan_at_ && (now < *scan_at_ || now - *scan_at_ < kDaemonScanInterval)) return false;
  // Set before any work: an attempt that finds nothing also holds the next off.
  scan_at_ = now;
  return true;
}

asio::awaitable<void> DaemonDiscovery::discover_daemon_shells(std::vector<std::string> session_ids) {
  std::vector<std::string> missing;
  for (const auto& id : session_ids)
    if (daemon_->is_daemon_session(id) && !pids_->has_pane_pid(id)) missing.push_back(id);
  // The missing test comes first so that a call with nothing to find does not use up the turn.
  if (missing.empty() || !take_scan_turn()) co_return;
  const std::uint32_t daemon_pid = daemon_->daemon_pid();
  // The turn is already spent here, so an unconnected daemon is not tried again until the interval
  // has passed.
  if (!daemon_->connected() || daemon_pid == 0) co_return;

  // Jobs are named locals (see run_blocking).
  auto env_job = [table = table_, pids = pids_, daemon_pid, missing] {
    // The job owns copies of the shared pointers and of missing, which is still needed after the
    // wait.
    return match_daemon_shells_by_env(*table, *pids, daemon_pid, missing);
  };
  const auto by_env = co_await common::run_blocking(blocking_, std::move(env_job));
  // A failed job counts as 0 found, and since missing is not empty, start matching still gets its
  // try.
  if (by_env.value_or(0) == missing.size()) co_return;

  const std::uint64_t now = wall_();
  const auto listed = co_await daemon_->list_sessions();
  std::vector<DaemonSessionRecord> records;
  bool names_missing = false;
  for (const auto& s : listed) {
    // Every listed session is kept, including those with a known shell, because pairing needs the
    // full list to match the children's count. At now 1000 an age of 30 gives start 970; a larger
    // age than now gives 0 instead of wrapping.
    records.push_back({s.id, s.ageSecs > now ? 0 : now - s.ageSecs});
    names_missing = names_missing || std::find(missing.begin(), missing.end(), s.id) != missing.end();
  }
  if (!names_missing) co_return;
  // Discovery reports nothing: a failed pairing job only leaves the registry as it was.
  auto start_job = [table = table_, pids = pids_, daemon_pid, records = std::move(records)] {
    match_daemon_shells_by_start(*table, *pids, daemon_pid, records);
    return true;
  };
  (void)co_await common::run_blocking(blocking_, std::move(start_job));
}

}  // namespace corvella::proctable
