#pragma once
// The fields of one /proc/<pid>/stat line that this program reads.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvella::platform {

struct ProcStatLine {
  std::string_view comm;  // the image name, inside the line: it may hold spaces and parentheses
  char state = 0;
  std::int64_t ppid = 0;
  std::int64_t pgrp = 0;
  std::int64_t session = 0;
  std::int32_t tty = 0;           // field 7: the controlling terminal's device number, 0 for none
  std::uint64_t start_ticks = 0;  // field 22: clock ticks after boot
};

// Nothing when the line is cut short or malformed.
std::optional<ProcStatLine> parse_proc_stat_line(std::string_view line);

}  // namespace corvella::platform
