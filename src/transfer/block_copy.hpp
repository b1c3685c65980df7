#pragma once
// One file copied between two sides (this PC or a server, any pair), never
// overwriting: the destination must be free, the data goes to its part
// (ssh::part_path, created exclusively) and moves onto the destination only
// when complete, by a rename that never replaces. A failed copy removes its
// part, so the destination name ends with the whole file or nothing.

#include "transfer/endpoint.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace corvella::transfer {

// The progress of a whole run, lent to every copy of it. The copies in
// flight run on one strand, so they share it without a lock.
struct RunProgress {
  ProgressCallback callback;  // none: no reports
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::chrono::milliseconds interval{100};

  // Counts `n` more bytes and reports when the interval has passed since
  // the last report.
  void add(std::uint64_t n);
};

// Answers the bytes copied. Errors: "{src}: {text}" (source), "{dst}:
// {text}" (destination taken), "{part}: {text}" (part not creatable), and
// "{src} → {dst}: {step}" for the read, write, flush, close and rename
// steps (stalls read "read stalled — connection lost?" and "write stalled —
// connection lost?").
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> copy_transfer_file(const TransferContext& ctx,
                                                                                     const ResolvedEndpoint& from,
                                                                                     std::string src,
                                                                                     const ResolvedEndpoint& to,
                                                                                     std::string dst,
                                                                                     RunProgress& progress);

// Whether anything exists at `path` (a final link not followed). A failed
// or timed-out check counts as free.
boost::asio::awaitable<bool> path_taken(const TransferContext& ctx, const ResolvedEndpoint& side, std::string path);

}  // namespace corvella::transfer
