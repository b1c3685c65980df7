#pragma once
// Images pasted into a pane or picked for it, stored where the pane's
// program can open them: in the paste folder of the pane's saved server
// (over a connection of the command's own) or of this PC. Each command
// answers the stored file's path, which the page types into the pane; a
// store that fails leaves no file behind. Also the clearing of either
// paste folder.

#include "ssh/sftp_commands.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::ssh {

// This PC's paste folder, ~/.corvella/pastes under the passwd home; nothing
// is created. Error: "no home dir".
std::expected<std::filesystem::path, std::string> pastes_dir();

// Stores `content` as `filename` in `subdir` below the server's SFTP home
// and answers the remote path. Errors: the connection's texts, "invalid
// subdir component", "invalid filename", "create remote failed: {}",
// "write remote failed: {}", "flush failed: {}", "close remote failed: {}".
boost::asio::awaitable<std::expected<std::string, std::string>> upload_paste_file(const SftpDeps& deps,
                                                                                  std::string server_id,
                                                                                  std::string subdir,
                                                                                  std::string filename,
                                                                                  BlockReader& content);

// The extension a pasted file keeps: `ext` when it is 1 to 5 ASCII letters
// or digits, else "png".
std::string paste_extension(std::string_view ext);

// The commands' work; `stamp` is the paste stamp the names start with.
// Null when the clipboard holds no image.
boost::asio::awaitable<Answer> upload_clipboard_image(const SftpDeps& deps,
                                                      std::optional<std::string> server_id,
                                                      std::string stamp);
boost::asio::awaitable<Answer> upload_image_bytes(const SftpDeps& deps, std::optional<std::string> server_id,
                                                  std::string b64, std::string ext, std::string stamp);
// Without a server the picked path itself; to a server at most `max_mb` MiB.
boost::asio::awaitable<Answer> upload_local_image(const SftpDeps& deps, std::optional<std::string> server_id,
                                                  std::string path, std::uint64_t max_mb, std::string stamp);
// The number of plain files removed from the paste folder (not below it).
boost::asio::awaitable<Answer> clear_paste_images(const SftpDeps& deps, std::optional<std::string> server_id);

void register_paste_commands(commands::Registry& registry, std::shared_ptr<const SftpDeps> deps);

}  // namespace corvella::ssh
