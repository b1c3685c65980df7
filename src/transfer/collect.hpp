#pragma once
// Collecting what a transfer moves on its source side: every named path
// resolved, examined and (for a folder) walked, under a file-count limit
// and a byte limit checked after every file, so an oversized request fails
// before anything is written.

#include "transfer/endpoint.hpp"
#include "transfer/paths.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvella::transfer {

inline constexpr std::uint64_t kMiB = 1048576;

struct Collected {
  std::vector<CollectedItem> items;  // one per named path, in order
  std::uint64_t count = 0;           // files, named or inside named folders
  std::uint64_t bytes = 0;
};

// Links are never followed inside folders; on this PC a named link is
// refused, on a server it stands for what it points to. Errors: "{path}:
// {text}", "{typed}: cannot send that path as a named file or folder",
// "{typed}: not a file or folder", "too many files: ...", "too large: ...".
boost::asio::awaitable<std::expected<Collected, std::string>> collect_transfer_files(
    const TransferContext& ctx, const ResolvedEndpoint& side, std::string cwd, std::vector<std::string> paths,
    std::uint64_t limit);

}  // namespace corvella::transfer
