#pragma once
// Files that travel to another PC inside a letter must first be ordinary
// files of this PC: an ordinary transfer puts them into a fresh private
// staging folder, and each staged file is read back as {rel, b64}.

#include "transfer/endpoint.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::transfer {

inline constexpr std::uint64_t kStagedTransferLimit = 48ull * 1048576;  // 50,331,648 bytes
inline constexpr std::string_view kStagingPrefix = "corvella-peer-";

struct StagedFileItem {
  std::string rel;  // below the staging folder, "/" separators
  std::string b64;  // the whole file, standard base64
};

struct StagedFiles {
  std::vector<StagedFileItem> items;  // in transfer order
  std::string folder;                 // the caller removes it after use
};

// {"rel": .., "b64": ..}
boost::json::value serialize_staged_item(const StagedFileItem& item);

// A new folder "corvella-peer-<32 hex digits>" made 0700 in $TMPDIR (when
// absolute) else /tmp. Error: "staging: {text}".
std::expected<std::string, std::string> create_staging_dir();

// `text` without the paths of this PC's staging folders: each folder's
// part of a path is taken out, leaving the names below it, and a staging
// folder named alone reads "the staging folder". For errors that go to
// another PC, which has no use for this PC's temporary paths.
std::string without_staging_folders(std::string_view text);

// Each transferred file read back in order, `rel` relative to `folder`
// (its last name when it lies elsewhere). Error: "{path}: {text}".
boost::asio::awaitable<std::expected<std::vector<StagedFileItem>, std::string>> read_staged_files(
    const TransferContext& ctx, const std::string& folder, const std::vector<TransferredFile>& files);

// Transfers `names` from `source` into a new staging folder under the 48 MiB
// limit and reads every staged file back. On any failure the folder is
// gone and the error is that of the step ("staging: ..", the preparation's
// or the run's text, "{path}: {text}" for a file that cannot be read back).
boost::asio::awaitable<std::expected<StagedFiles, std::string>> stage_files_for_pc(const TransferContext& ctx,
                                                                                   TransferEndpoint source,
                                                                                   std::vector<std::string> names);

}  // namespace corvella::transfer
