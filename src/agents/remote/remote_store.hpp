#pragma once
// Where the agents' stores lie on a server and which paths of it may be
// read: fixed folders under the SFTP home, tested on the path's text
// alone, since nothing can be canonicalised on the server. And the bounded
// reads every remote reader shares.

#include "ssh/server_sftp.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvella::agents::remote {

inline constexpr std::string_view kOutsideStores = "path outside agent session stores";

struct RemoteStoreRoot {
  std::string_view agent;     // "claude", "codex", "gemini"
  std::string_view listing;   // below the home: where conversations are listed
  std::string_view readable;  // below the home: what may be read
};
inline constexpr std::array<RemoteStoreRoot, 3> kRemoteStoreRoots{{
    {"claude", "/.claude/projects", "/.claude/"},
    {"codex", "/.codex/sessions", "/.codex/"},
    {"gemini", "/.gemini/tmp", "/.gemini/"},
}};

// A path from outside may be read: under one of the readable prefixes of
// `home` (byte for byte), no ".." component, ending in ".jsonl".
bool remote_path_allowed(std::string_view home, std::string_view path);

// `path` opened for reading once its STAT (`attrs`) shows nothing that
// would block the server's open(): "open {path}: {why}" otherwise.
boost::asio::awaitable<std::expected<std::unique_ptr<ssh::SftpFile>, std::string>> open_checked(
    const ssh::RemoteScan& scan, const std::string& path, const ssh::sftp::Attrs& attrs);

// `path` opened for reading when a STAT shows a regular file (or no type);
// nothing otherwise. For files whose failures count as "not there".
boost::asio::awaitable<std::unique_ptr<ssh::SftpFile>> open_if_regular(const ssh::RemoteScan& scan,
                                                                       std::string path);

// The bytes of `file` from `start` to `end` (fewer when a read fails).
boost::asio::awaitable<std::string> read_range(const ssh::RemoteScan& scan, ssh::SftpFile& file,
                                               std::uint64_t start, std::uint64_t end);

// At most `limit` bytes from the start of `path`, decoded (invalid UTF-8 as
// U+FFFD); nothing when it cannot be opened.
boost::asio::awaitable<std::optional<std::string>> read_remote_head(const ssh::RemoteScan& scan, std::string path,
                                                                    std::uint64_t limit);

}  // namespace corvella::agents::remote
