#pragma once
// Editing a remote file in this PC's own editor: the file is fetched into
// a private folder of its own, opened with the default program, and
// watched; each settled save goes back to the server under a temporary
// name that replaces the file only when complete. The watcher ends, and
// removes its folder, once the browser session is gone or the copy has
// been missing at three checks in a row.

#include "ssh/sftp_commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvella::ssh {

struct EditOptions {
  // Where the per-file folders go; made 0700 and checked to be ours.
  std::filesystem::path root;
  // Opens the local copy with the user's program for it (blocking).
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> open;
  std::chrono::milliseconds poll{2000};
  std::chrono::milliseconds settle{400};
  int max_misses = 3;
};

// The program's own: `<temp>/corvella-edit-<uid>` and the desktop's opener.
EditOptions default_edit_options();

// Answers the local copy's path; a failure removes the folder it made.
boost::asio::awaitable<Answer> sftp_edit_open(const SftpDeps& deps, const EditOptions& options,
                                              SftpManager& manager, std::string id, std::string path);

// The modification time of a copy as it was downloaded; none when unreadable.
using EditStamp = std::optional<std::filesystem::file_time_type>;

// The watcher of one opened copy; started by sftp_edit_open. `fetched` is
// the copy's time before the editor was started, so that a save made
// before the watcher's first look still counts as a save.
boost::asio::awaitable<void> watch_edited_file(const SftpDeps& deps, EditOptions options,
                                               std::filesystem::path folder, std::filesystem::path local,
                                               std::string remote, std::weak_ptr<SftpBrowserSession> session,
                                               EditStamp fetched);

}  // namespace corvella::ssh
