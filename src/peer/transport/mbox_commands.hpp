#pragma once
// Running the mailbox script on a shared SSH server: one command on an exec
// channel with a time limit, the script's upload, the host's verbs on a
// saved server, and the removes still owed on it.

#include "peer/owed.hpp"
#include "peer/peer_state.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace corvella::peer {

// How long one mailbox command may take before its channel is closed.
inline constexpr std::chrono::seconds kMboxVerbLimit{60};
inline constexpr std::chrono::seconds kMboxAckLimit{30};

// Runs `command` with `input` then end-of-file, and answers its standard
// output (at most 64 KiB and the chunk that crossed it) as UTF-8 text.
// Errors: peer.err.channel, execFail and sendFail with the SSH layer's
// text; serverMbox "no answer within <n> s" once `limit` passed.
boost::asio::awaitable<std::expected<std::string, std::string>> ssh_exec_channel(
    const ssh::SharedConnection& connection, std::string command, std::string input,
    std::chrono::seconds limit);

// How long the put of a letter of `letter_bytes` may take: two minutes and
// one more for every whole 8 MiB.
std::chrono::seconds mbox_put_limit(std::size_t letter_bytes);

// Puts one letter into the other side's box with `put_command` ("put h" on
// a link key, the host's full command line). Errors: peer.err.putSlow past
// the limit, the channel's errors, else peer.err.mbox with the reason.
boost::asio::awaitable<std::expected<void, std::string>> mbox_put(const ssh::SharedConnection& connection,
                                                                  std::string put_command,
                                                                  const Letter& letter);

// Uploads the mailbox script (every time: its version is never compared).
boost::asio::awaitable<std::expected<void, std::string>> mbox_install(
    const ssh::SharedConnection& connection);

// The host's own login on its saved servers, and the removes it owes there.
struct MailboxServers {
  ssh::ServerReach reach;
  std::shared_ptr<OwedCleanups> owed;
};

// Runs "remove" for every owed clean-up of `server_id`; forgets the ones
// the server answered "OK". Never fails.
boost::asio::awaitable<void> mbox_retry_cleanups(const ssh::SharedConnection& connection,
                                                 std::string server_id, std::shared_ptr<OwedCleanups> owed);

// One host verb ("init <until>", "authorize invite|guest <type> <key>",
// "remove") for `link` on the saved server, over a new connection of the
// host's own login: its whole output when it starts with "OK", else
// peer.err.serverMbox with the script's reason.
boost::asio::awaitable<std::expected<std::string, std::string>> mbox_command(const MailboxServers& servers,
                                                                             std::string server_id,
                                                                             std::string link,
                                                                             std::string args);

// The reason of a script answer: trimmed, every leading "E " taken off.
std::string mbox_reason(std::string_view output);

// The script's command line for the host's verb on `link`; `args` is the
// verb and its arguments between blanks. The link and every word are
// quoted for the server's shell.
std::string mbox_host_command(std::string_view link, std::string_view args);

}  // namespace corvella::peer
