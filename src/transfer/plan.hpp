#pragma once
// Planning a transfer: both sides made ready, everything that is to move
// collected under the limits, the destination folder decided. Nothing is
// written until the plan runs.

#include "transfer/collect.hpp"
#include "transfer/endpoint.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvella::transfer {

inline constexpr std::string_view kNothingToTransfer = "nothing to transfer \u2014 name at least one file or folder";
// Followed by the name as a quoted JSON string.
inline constexpr std::string_view kNulInName = "a file name cannot hold a NUL character: ";

// A prepared transfer. It owns both sides (connections, SFTP sessions)
// until `run_transfer` closes them; dropping an unrun plan lets them go.
struct TransferPlan {
  ResolvedEndpoint from;
  ResolvedEndpoint to;
  std::vector<CollectedItem> items;
  std::string dest;  // the destination folder on `to`, a full path
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool same_host = false;  // both this PC, or both the same saved server
};

// `paths` as typed on the `from` side (relative to its cwd); `dest` on the
// `to` side, blank for the inbox named after `from`'s name there; `limit`
// in bytes. Errors: kNothingToTransfer, kNulInName (a path or `dest`
// holding a NUL), the texts of resolving a side and of collecting (see
// collect.hpp).
boost::asio::awaitable<std::expected<TransferPlan, std::string>> prepare_transfer(const TransferContext& ctx,
                                                                                  TransferEndpoint from,
                                                                                  TransferEndpoint to,
                                                                                  std::vector<std::string> paths,
                                                                                  std::string dest,
                                                                                  std::uint64_t limit);

}  // namespace corvella::transfer
