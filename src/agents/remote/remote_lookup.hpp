#pragma once
// Finding a conversation's file on a server from the agent and its
// conversation id, the way the agent CLIs lay out their stores there.
// Every problem counts as "not found"; nothing is cached.

#include "ssh/server_sftp.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace corvella::agents::remote {

// The names in `folder` without "." and "..", in descending byte order
// (newest first for dated folders); empty when it cannot be read.
boost::asio::awaitable<std::vector<std::string>> list_remote_dir(const ssh::RemoteScan& scan, std::string folder);

// The remote path of the conversation file, or none. `agent` "codex" and
// "gemini" take their own rules, every other name Claude Code's; an empty
// `cwd` stands for none.
boost::asio::awaitable<std::optional<std::string>> find_remote_conversation_file(const ssh::RemoteScan& scan,
                                                                                 std::string agent,
                                                                                 std::string id,
                                                                                 std::string cwd);

}  // namespace corvella::agents::remote
