#pragma once
// Carrying out a plan: every item into the destination folder under a name
// that is free there (numbered when taken), by the server's own copy when
// both sides are the same saved server, else file by file through this PC,
// several files in flight at once. The run starts no file after its first
// failure (the files already in flight finish); what was written stays, and
// only complete files ever carry their real names.

#include "transfer/block_copy.hpp"
#include "transfer/plan.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::transfer {

inline constexpr std::string_view kNoExitStatus = "the command ended without a status";

struct TransferResult {
  std::string dest;
  std::vector<TransferredFile> files;  // one per file written, in order
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool same_host = false;
};

// "cp -R -- '{src}' '{dst}'" with each path single-quoted ("'" as '\'').
std::string remote_copy_command(std::string_view src, std::string_view dst);

// Takes the plan over and closes both sides on every way out. `progress`
// (may be empty) hears (done, total) at most once per interval while data
// moves, and once more at the end of a successful run only.
boost::asio::awaitable<std::expected<TransferResult, std::string>> run_transfer(const TransferContext& ctx,
                                                                                TransferPlan plan,
                                                                                ProgressCallback progress);

// `run_transfer` without progress, for the coordination ops send and fetch.
boost::asio::awaitable<std::expected<TransferResult, std::string>> run_transfer_for_coord(const TransferContext& ctx,
                                                                                          TransferPlan plan);

}  // namespace corvella::transfer
