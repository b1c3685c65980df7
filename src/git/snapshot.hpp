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

namespace corvella::git {

struct SnapshotResult {
  bool ok = false;
  std::string top;
  std::string head;
  std::string branch;
  std::string tree;
  std::string error;
};

boost::json::value snapshot_result_json(const SnapshotResult& r);

// On this PC; blocks (run it on a worker).
SnapshotResult snapshot_local(const std::filesystem::path& cwd, const std::optional<std::string>& restore);

// The same steps as one POSIX script, and the reader of its key=value lines.
std::string remote_snapshot_script(std::string_view cwd, const std::optional<std::string>& restore);
SnapshotResult parse_snapshot_output(std::string_view text);

// On a saved server under `limit`: "the server did not answer in time" past it.
boost::asio::awaitable<std::expected<SnapshotResult, std::string>> snapshot_remote(
    const ssh::ServerReach& reach, std::string server_id, std::string cwd, std::optional<std::string> restore,
    std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace corvella::git
