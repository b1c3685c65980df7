#pragma once
// The last 24 hours of a server's Claude and Codex logs, summed into totals
// overall and per project folder. Nothing is cached: every call lists and
// reads again, and at most each file's last 8 MiB.

#include "usage/answers.hpp"
#include "usage/remote/remote_scan.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvella::usage::remote {

inline constexpr std::uint64_t kDayTailCap = 8'388'608;  // 8 MiB

// A UTC instant at nanosecond precision.
struct Cutoff {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  std::int64_t millis() const { return seconds * 1000 + nanos / 1'000'000; }
  // Seconds for comparing with modification times: 0 when negative.
  std::uint32_t file_seconds() const;
};

// now minus 24 hours.
Cutoff day_cutoff(std::int64_t now_ns);

// Claude log text: each counted message is priced from the table, added to
// `total` and to the first project folder holding its `cwd`.
void read_claude_usage_line(std::string_view text, const Cutoff& cutoff,
                            std::unordered_set<std::string>& seen, std::span<const std::string> folders,
                            UsageTotals& total, std::span<UsageTotals> per_project);

// Codex log text, read from a fresh reader state; never attributed to a
// project.
void read_codex_usage_text(std::string text, const Cutoff& cutoff, UsageTotals& total);

// The report of the server behind `scan`: `found` says whether its Claude
// projects folder could be listed. `now_ns` is the current time.
boost::asio::awaitable<UsageReport> scan_remote_usage(const RemoteScan& scan,
                                                      std::vector<std::string> projects, std::int64_t now_ns);

}  // namespace corvella::usage::remote
