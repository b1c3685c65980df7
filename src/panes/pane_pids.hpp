#pragma once
// Which process is each pane's shell: the link from a pane to the top of
// its process tree. SSH panes never have an entry.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvella::panes {

class PanePids {
 public:
  void set_pane_pid(const std::string& session_id, std::uint32_t pid);
  void forget_pane_pid(const std::string& session_id);
  bool has_pane_pid(const std::string& session_id) const;
  std::optional<std::uint32_t> pane_pid(const std::string& session_id) const;
  std::unordered_map<std::string, std::uint32_t> copy() const;
  // The given ids that have no shell pid, in the given order, repeats kept.
  std::vector<std::string> panes_without_shell(const std::vector<std::string>& session_ids) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::uint32_t> pids_;
};

}  // namespace corvella::panes
