#pragma once
// The usage rows of a time window on a server: Claude and Codex logs read
// from where the last scan stopped, Gemini chat files read again when they
// changed, all kept in the server's entry of the remote cache and grouped
// as the local scan groups them (host "").

#include "usage/answers.hpp"
#include "usage/remote/remote_scan.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace corvella::usage::remote {

// Most bytes moved from one file in one scan; a file that grew by more is
// read again from its last this many bytes.
inline constexpr std::uint64_t kDetailFileCap = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t kProjectRootCap = 4096;

struct DetailWindow {
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::int64_t now_ms = 0;
};

// How the Claude and Codex logs are moved: several files at once, so that
// the link is never idle between two files, and parsed on the worker pool
// while the next files arrive; results are applied in walk order, so the
// answer is the one reading file after file would give.
struct DetailOptions {
  unsigned files_in_flight = 4;
  // Read buffers of files fetched but not yet parsed; one file alone may
  // exceed it (it then is the only one in flight).
  std::uint64_t bytes_in_flight = 134'217'728;  // 128 MiB
  // Where the logs are parsed; none: on the scan's own executor.
  boost::asio::any_io_executor workers;
};

boost::asio::awaitable<UsageDetail> scan_remote_usage_detail(const RemoteScan& scan, std::string server_id,
                                                             std::vector<std::string> projects,
                                                             DetailWindow window, DetailOptions options = {});

}  // namespace corvella::usage::remote
