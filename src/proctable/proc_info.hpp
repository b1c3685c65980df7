#pragma once
// One process as the process table holds it, and which of its costly
// details a refresh should read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::proctable {

struct ProcInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent;  // absent when the system names none
  std::string name;                     // the image name (comm)
  std::uint64_t start_time = 0;         // whole seconds since the epoch; 0 when unknown
  // The details below are read on demand: empty or absent until then, and
  // also when they could not be read (process gone, access refused).
  std::vector<std::string> cmd;
  std::optional<std::string> exe;
  std::vector<std::string> environ;
  std::optional<std::string> cwd;
};

enum class DetailMode : unsigned char {
  never,
  always,      // read again on every request
  if_unknown,  // read while the detail is still empty or absent
};

struct DetailRequest {
  DetailMode cmd = DetailMode::never;
  DetailMode exe = DetailMode::never;
  DetailMode environ = DetailMode::never;
  DetailMode cwd = DetailMode::never;
};

// What every caller that builds answers for panes asks of the agents it
// found: their working folder afresh, their command line once.
inline constexpr DetailRequest kAgentDetails{.cmd = DetailMode::if_unknown, .cwd = DetailMode::always};

}  // namespace corvella::proctable
