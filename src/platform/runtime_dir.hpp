#pragma once
// The user-private folder that holds the program's sockets and their lock
// files. All three programs find each other through the same folder, so the
// rule lives here once.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::platform {

// $XDG_RUNTIME_DIR when it is set to an absolute path; otherwise
// /tmp/corvella-<uid>, created 0700 when missing. Either way the folder must
// be a real folder (not a link) owned by this user with no access for group
// or others; anything else is refused, since a folder another user controls
// could hand us a socket of theirs.
std::expected<std::filesystem::path, std::string> runtime_dir();

// Checks the rule above for one folder; `create` makes it 0700 when missing.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir, bool create);

// `name` inside runtime_dir().
std::expected<std::filesystem::path, std::string> socket_path(std::string_view name);

}  // namespace corvella::platform
