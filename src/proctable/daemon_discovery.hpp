#pragma once
// Finding the shells of daemon-hosted panes whose pid the daemon did not
// report: among the daemon's own children, first by the pane id in their
// environment, then by pairing start times with the daemon's session list.
// What it finds goes into the shell-pid registry; it reports nothing.

#include "panes/pane_pids.hpp"
#include "proctable/daemon_view.hpp"
#include "proctable/proc_table.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvella::proctable {

inline constexpr std::chrono::seconds kDaemonScanInterval{10};
// A session and a child pair only when their start times differ by less.
inline constexpr std::uint64_t kStartMatchToleranceSecs = 4;

struct ChildRecord {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

struct DaemonSessionRecord {
  std::string session_id;
  std::uint64_t start_time = 0;  // now − ageSecs, 0 when ageSecs is larger
};

// The direct children of `pid`, console hosts left out; applies the
// table's refresh rule first (without pruning).
std::vector<ChildRecord> child_processes(ProcTable& table, std::uint32_t pid);

// Records the children whose CORVELLA_SESSION names one of `ids` that has no
// shell yet; answers how many it recorded.
std::size_t match_daemon_shells_by_env(ProcTable& table, panes::PanePids& pids, std::uint32_t daemon_pid,
                                       std::span<const std::string> ids);

// The (session, child pid) pairs start matching would record, all or
// nothing: sessions and children sorted by start time and paired in order;
// no pairs when their counts differ, two start times are equal, a pair is
// 4 s or more apart, or a paired session is known with another pid. Pairs
// already known are left out.
std::vector<std::pair<std::string, std::uint32_t>> pair_sessions_by_start(
    std::vector<DaemonSessionRecord> sessions, std::vector<ChildRecord> children,
    const std::unordered_map<std::string, std::uint32_t>& known);

void match_daemon_shells_by_start(ProcTable& table, panes::PanePids& pids, std::uint32_t daemon_pid,
                                  std::span<const DaemonSessionRecord> sessions);

class DaemonDiscovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using WallSeconds = std::function<std::uint64_t()>;

  DaemonDiscovery(std::shared_ptr<ProcTable> table, std::shared_ptr<panes::PanePids> pids,
                  std::shared_ptr<DaemonView> daemon, boost::asio::any_io_executor blocking, Clock clock = {},
                  WallSeconds wall = {});

  // Looks for the shells of the given daemon-hosted panes that have none
  // recorded, at most once per 10 s; never fails.
  boost::asio::awaitable<void> discover_daemon_shells(std::vector<std::string> session_ids);

 private:
  bool take_scan_turn();

  std::shared_ptr<ProcTable> table_;
  std::shared_ptr<panes::PanePids> pids_;
  std::shared_ptr<DaemonView> daemon_;
  boost::asio::any_io_executor blocking_;
  Clock clock_;
  WallSeconds wall_;
  std::mutex scan_mu_;
  std::optional<std::chrono::steady_clock::time_point> scan_at_;  // DAEMON_SCAN_AT
};

}  // namespace corvella::proctable
