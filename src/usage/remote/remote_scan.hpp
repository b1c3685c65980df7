#pragma once
// What the scans of a server's agent logs share: the SFTP session with the
// command's deadline, the server's home and project folders, and the one
// check that keeps a scan from opening anything but a regular file.

#include "ssh/server_sftp.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::usage::remote {

using ssh::RemoteScan;
using ssh::resolve_remote_home;

// "~" and "~/..." become home-relative; every other entry is kept as given.
std::vector<std::string> expand_remote_projects(std::string_view home, std::span<const std::string> projects);

// A listing's folder entries are those whose type bits say directory.
bool is_folder(const ssh::sftp::Attrs& attrs);

using LogFileFacts = ssh::RemoteFileFacts;
using ssh::readable_remote_file;

// `path` from `offset` to at most `cap` bytes before the end of a file of
// `size` bytes, as text (invalid UTF-8 replaced); a read that started past
// 0 loses its first, cut line. Nothing when the file cannot be opened.
boost::asio::awaitable<std::optional<std::string>> read_remote_tail(const RemoteScan& scan, std::string path,
                                                                    std::uint64_t size, std::uint64_t cap);

}  // namespace corvella::usage::remote
