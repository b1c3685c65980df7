#pragma once
// The newest conversations stored on a server and the turns of one of
// them, read over an SFTP session the caller opened; nothing is written.

#include "agents/listing.hpp"
#include "agents/transcript.hpp"
#include "ssh/server_sftp.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace corvella::agents::remote {

inline constexpr std::uint64_t kProjectRootBytes = 4096;

// At most 60 entries, newest first; nothing in it fails (what cannot be
// read is passed over).
boost::asio::awaitable<std::vector<ConversationEntry>> list_remote_conversations(const ssh::RemoteScan& scan);

// The turns of the last 256 KiB of `path`, or "path outside agent session
// stores", "open {}: {}", "stat {}: {}".
boost::asio::awaitable<std::expected<std::vector<ConversationMessage>, std::string>> read_remote_conversation_log(
    const ssh::RemoteScan& scan, std::string path);

}  // namespace corvella::agents::remote
