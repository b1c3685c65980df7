#pragma once
// A snapshot of a work tree as a git tree object, taken under a temporary
// index so the repository's own index, branch and commits stay untouched;
// optionally the files of an earlier tree put back at the same time.

#include "ssh/exec.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::git {

struct SnapshotResult {
  bool ok = false;
  std::string top;
  std::string head;
  std::string branch;
  std::string tree;
  std::string error;
  // Repositories of their own inside the folder (submodules and nested
  // repositories): a put-back leaves their files as they are.
  std::vector<std::string> nested;
  // Repositories of their own with no commit yet, which a save passes over:
  // git can hold a repository only by its commit.
  std::vector<std::string> skipped;
};

boost::json::value snapshot_result_json(const SnapshotResult& r);

// On this PC; blocks (run it on a worker). `guard` is the other side of a
// rewind: on a save (no `restore`), the commit the rewind will put back, and
// the tree then also holds the ignored files that put-back would overwrite
// or remove; on a put-back, the checkpoint saved just before it, which must
// hold those ignored files as they are now, else nothing is put back and
// the error names them. A put-back that would write into a repository of
// its own is refused too.
SnapshotResult snapshot_local(const std::filesystem::path& cwd, const std::optional<std::string>& restore,
                              const std::optional<std::string>& guard = std::nullopt);

// The same steps as one POSIX script, and the reader of its key=value lines.
std::string remote_snapshot_script(std::string_view cwd, const std::optional<std::string>& restore,
                                   const std::optional<std::string>& guard = std::nullopt);
SnapshotResult parse_snapshot_output(std::string_view text);

// On a saved server under `limit`: "the server did not answer in time" past it.
boost::asio::awaitable<std::expected<SnapshotResult, std::string>> snapshot_remote(
    const ssh::ServerReach& reach, std::string server_id, std::string cwd, std::optional<std::string> restore,
    std::optional<std::string> guard = std::nullopt,
    std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace corvella::git
