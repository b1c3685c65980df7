#include "panes/pane_pids.hpp"

namespace corvella::panes {

// Every operation is one map operation under the lock; none can fail half
// way (allocation failure ends the program), so the table never needs the
// "broken" state a lock held across a failure would call for.

void PanePids::set_pane_pid(const std::string& session_id, std::uint32_t pid) {
  std::lock_guard lock(mu_);
  pids_[session_id] = pid;
}

void PanePids::forget_pane_pid(const std::string& session_id) {
  std::lock_guard lock(mu_);
  pids_.erase(session_id);
  spawned_.erase(session_id);
}

void PanePids::record_spawned_shell(const std::string& session_id, SpawnedShell shell) {
  std::lock_guard lock(mu_);
  pids_[session_id] = shell.pid;
  spawned_[session_id] = shell;
}

std::vector<std::pair<std::string, SpawnedShell>> PanePids::spawned_shells() const {
  std::lock_guard lock(mu_);
  return {spawned_.begin(), spawned_.end()};
}

bool PanePids::has_pane_pid(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  return pids_.contains(session_id);
}

std::optional<std::uint32_t> PanePids::pane_pid(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  auto it = pids_.find(session_id);
  if (it == pids_.end()) return std::nullopt;
  return it->second;
}

std::unordered_map<std::string, std::uint32_t> PanePids::copy() const {
  std::lock_guard lock(mu_);
  return pids_;
}

std::vector<std::string> PanePids::panes_without_shell(const std::vector<std::string>& session_ids) const {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (const auto& id : session_ids)
    if (!pids_.contains(id)) out.push_back(id);
  return out;
}

}  // namespace corvella::panes
