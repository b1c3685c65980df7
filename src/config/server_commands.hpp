#pragma once
// The read-modify-write operations behind the server and folder commands:
// each takes STORE_LOCK, reads the store file, changes it in memory and
// writes it back; a store that cannot be read is never written.

#include "config/server.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::config {

// Gives an empty id a new UUID, replaces the first server with the same id
// in place or appends, completes the folder list. Answers the stored record.
std::expected<Server, std::string> save_server(Server server);

// Removes every server with `id`, clears `parent` where it named it, writes
// the store, then (with the lock released) deletes the server's secret,
// ignoring the outcome. A reserved id's credential is never touched.
std::expected<void, std::string> delete_server(std::string_view id);

// Listed servers first in the order of `ids` (an id's last position
// counts), the others after them in their previous order.
std::expected<void, std::string> save_server_order(const std::vector<std::string>& ids);

// Replaces the folder list by `unique_folder_names(folders)`.
std::expected<void, std::string> save_folders(const std::vector<std::string>& folders);

// Non-blank names (Unicode White_Space only counts as blank), repeats
// dropped byte for byte, order and spelling kept.
std::vector<std::string> unique_folder_names(const std::vector<std::string>& names);

// The stable reordering of `save_server_order`.
void order_servers(std::vector<Server>& servers, const std::vector<std::string>& ids);

}  // namespace corvella::config
