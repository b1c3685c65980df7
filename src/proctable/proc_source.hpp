#pragma once
// The process-list facility the process table stands on: a cheap list of
// every process, and the costly per-process details read one at a time.
// Tests put a fake behind it to reach the branches a real system rarely
// shows (refused reads, reused pids, start times in odd orders).

#include "proctable/proc_info.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvella::proctable {

// The cheap part of a process: what one line of the list gives.
struct ProcEntry {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;
  std::string name;
  std::uint64_t start_time = 0;
};

class ProcSource {
 public:
  virtual ~ProcSource() = default;

  // Every running process; an error only when the list cannot be read at all.
  virtual std::expected<std::vector<ProcEntry>, std::string> list() = 0;

  // The details of the process `p` describes. Nothing when the detail
  // cannot be read, and also when the pid has meanwhile passed to a process
  // with another start time: a detail never lands on the wrong process.
  virtual std::optional<std::vector<std::string>> command_line(const ProcInfo& p) = 0;
  virtual std::optional<std::string> executable(const ProcInfo& p) = 0;
  virtual std::optional<std::vector<std::string>> environment(const ProcInfo& p) = 0;
  virtual std::optional<std::string> working_folder(const ProcInfo& p) = 0;
};

}  // namespace corvella::proctable
