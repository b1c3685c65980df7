#pragma once
// Which process is each pane's shell: the link from a pane to the top of
// its process tree. SSH panes never have an entry.
//
// Two tables: the pane's pid as best known (the spawn, the daemon's
// reports, `adopt`, matches found in the process table), which finds a
// pane's agents; and the shell exactly as it was started (the spawn, the
// linked daemon's reports), which alone decides who may speak for a pane.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvella::panes {

// A shell as it was started: its pid and the kernel's start time of that
// process, so a pid handed on to another process later names nothing.
struct SpawnedShell {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
  bool operator==(const SpawnedShell&) const = default;
};

class PanePids {
 public:
  void set_pane_pid(const std::string& session_id, std::uint32_t pid);
  // Both tables forget the pane.
  void forget_pane_pid(const std::string& session_id);
  // The shell the program or its linked daemon started for the pane; also
  // the pane's pid.
  void record_spawned_shell(const std::string& session_id, SpawnedShell shell);
  std::vector<std::pair<std::string, SpawnedShell>> spawned_shells() const;
  bool has_pane_pid(const std::string& session_id) const;
  std::optional<std::uint32_t> pane_pid(const std::string& session_id) const;
  std::unordered_map<std::string, std::uint32_t> copy() const;
  // The given ids that have no shell pid, in the given order, repeats kept.
  std::vector<std::string> panes_without_shell(const std::vector<std::string>& session_ids) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::uint32_t> pids_;
  std::unordered_map<std::string, SpawnedShell> spawned_;
};

}  // namespace corvella::panes
