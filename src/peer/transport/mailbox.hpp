#pragma once
// The mailbox road of a link: one run watches the link's incoming box on
// the shared SSH server, hands each letter to the dispatcher, acknowledges
// what came, puts outgoing letters into the other side's box and notices a
// silent server. The run ends with one result for the link's supervisor.

#include "peer/peer_state.hpp"
#include "peer/transport/mbox_commands.hpp"
#include "ssh/connection.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>

namespace corvella::peer {

enum class MailboxEnd : std::uint8_t {
  ended,      // the link's queue closed or its stop signal came
  link_gone,  // the server holds no mailbox for the link any more
  lan_back,   // the host answers on the LAN again
};
using MailboxResult = std::expected<MailboxEnd, std::string>;

// The script's commands of one side of a link.
struct MailboxVerbs {
  std::string watch;
  std::string put;
  std::string ack;
  // The host's lines are read by its login shell on the server; a link
  // key's words reach only the script, which splits them itself.
  bool shell = false;
};
MailboxVerbs mailbox_verbs(const LinkCfg& cfg);

// The ack command for the first `n` names of `names`, each quoted for the
// server's shell on the host's line.
std::string mailbox_ack_command(const MailboxVerbs& verbs, const std::deque<std::string>& names,
                                std::size_t n);

// The host's own login on the link's saved server, with the script
// uploaded and the removes it owes there done.
boost::asio::awaitable<std::expected<ssh::SharedConnection, std::string>> mailbox_host_connect(
    const MailboxServers& servers, LinkCfg cfg);

// One run over `connection`. Letters of `retry` go first; a letter whose put
// fails stays there for the next run. The caller keeps `outbox` and `retry`
// alive until the run ends, then drops the connection.
boost::asio::awaitable<MailboxResult> mailbox_loop(std::shared_ptr<PeerState> state, LinkCfg cfg,
                                                   ssh::SharedConnection connection,
                                                   QueueReceiver<Letter>& outbox, std::deque<Letter>& retry,
                                                   StopReceiver stop);

}  // namespace corvella::peer
