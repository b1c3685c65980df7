#include "proctable/proc_table.hpp"

#include <unordered_set>

namespace corvella::proctable {

namespace {

bool wants(DetailMode mode, bool known) {
  return mode == DetailMode::always || (mode == DetailMode::if_unknown && !known);
}

}  // namespace

TableAccess::TableAccess(ProcSource& source, std::function<std::chrono::steady_clock::time_point()> clock)
    : source_(source), clock_(std::move(clock)) {
  // In the past, so that the first pass always refreshes.
  last_full_refresh_ = clock_() - std::chrono::seconds(3);
}

std::expected<void, std::string> TableAccess::refresh_if_due(bool prune) {
  const auto now = clock_();
  if (now - last_full_refresh_ < kRefreshInterval) return {};
  auto listed = source_.list();
  if (!listed) return std::unexpected(listed.error());
  refresh_all(std::move(*listed));
  last_full_refresh_ = now;
  if (prune) {
    std::erase_if(env_read_, [&](const auto& entry) {
      const auto* p = find(entry.first);
      return !p || p->start_time != entry.second;
    });
  }
  return {};
}

void TableAccess::refresh_all(std::vector<ProcEntry> listed) {
  std::map<std::uint32_t, ProcInfo> next;
  for (auto& e : listed) {
    ProcInfo info;
    auto old = processes_.find(e.pid);
    // The details read before stay with a process while it runs; a pid that
    // now names a process started at another time is a new process.
    if (old != processes_.end() && old->second.start_time == e.start_time) {
      if (old->second.name == e.name) {
        info = std::move(old->second);
      } else {
        // Same pid and start, another name: the process ran exec (a
        // launcher script handing over to node) or renamed itself. What
        // was read of the program before says nothing of this one, so its
        // details and its environment are read again when asked for.
        env_read_.erase(e.pid);
      }
    }
    info.pid = e.pid;
    info.parent = e.parent;
    info.name = std::move(e.name);
    info.start_time = e.start_time;
    next.insert_or_assign(e.pid, std::move(info));
  }
  processes_ = std::move(next);
}

void TableAccess::refresh_details(std::span<const std::uint32_t> pids, const DetailRequest& request) {
  for (const auto pid : pids) {
    auto it = processes_.find(pid);
    if (it == processes_.end()) continue;
    ProcInfo& p = it->second;
    if (wants(request.cmd, !p.cmd.empty()))
      p.cmd = source_.command_line(p).value_or(std::vector<std::string>{});
    if (wants(request.exe, p.exe.has_value())) p.exe = source_.executable(p);
    if (wants(request.environ, !p.environ.empty()))
      p.environ = source_.environment(p).value_or(std::vector<std::string>{});
    if (wants(request.cwd, p.cwd.has_value())) p.cwd = source_.working_folder(p);
  }
}

const ProcInfo* TableAccess::find(std::uint32_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

ProcTable::ProcTable(std::shared_ptr<ProcSource> source, Clock clock)
    : source_(std::move(source)),
      access_(*source_, clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

bool ProcTable::broken() const {
  std::lock_guard lock(mu_);
  return broken_;
}

}  // namespace corvella::proctable
