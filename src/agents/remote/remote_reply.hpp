#pragma once
// Agents' answers read from conversations on a server: the reply after a
// prompt marked by a key (polled by the page's watchers, so it rides the
// reply cache), and the answer after a pane's last prompt (for `corvella
// result` on an SSH pane).

#include "ssh/server_sftp.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace corvella::agents::remote {

// Answer text, none, or an error text.
using RemoteReply = std::expected<std::optional<std::string>, std::string>;

inline constexpr std::chrono::milliseconds kTranscriptLimit{25000};
inline constexpr std::string_view kTranscriptTimedOut = "reading its transcript timed out";

// The reply after the user message holding `key` in the file `path` (its
// text as given, checked against the stores). The cache path is
// "ssh:{server_id}:{path}": an unchanged file is answered after one STAT,
// a grown one read from the remembered offset.
boost::asio::awaitable<RemoteReply> read_remote_reply(const ssh::RemoteScan& scan, std::string server_id,
                                                      std::string path, std::string key);

// The answer after the last prompt (holding `prompt` when given) of the
// pane's conversation on the server open in `scan`. An empty answer (none)
// means the prompt has no answer yet.
boost::asio::awaitable<RemoteReply> read_remote_transcript(const ssh::RemoteScan& scan, std::string agent,
                                                           std::string conversation_id, std::string cwd,
                                                           std::optional<std::string> prompt);

// The same over the live connection of `server_id`, within `limit` (past
// it: "reading its transcript timed out"); none when no pane holds a
// connection to that server.
boost::asio::awaitable<std::optional<RemoteReply>> pane_remote_transcript(
    std::string server_id, std::string agent, std::string conversation_id, std::string cwd,
    std::optional<std::string> prompt, std::chrono::milliseconds limit = kTranscriptLimit,
    ssh::SftpSettings settings = {});

// A reply as the page gets it: a string, or null for none.
ssh::ServerSftpAnswer reply_answer(RemoteReply reply);

}  // namespace corvella::agents::remote
