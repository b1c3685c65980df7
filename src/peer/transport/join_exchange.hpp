#pragma once
// The joining PC's one exchange with the inviting PC: it hands over the
// join letter with the invite's one-time key, straight to the other PC's
// LAN server or through the mailbox on the invite's shared server, and
// waits for the welcome or the refusal.

#include "peer/invite.hpp"
#include "peer/peer_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::peer {

using JoinAnswer = std::expected<Letter, std::string>;

struct JoinLimits {
  std::chrono::milliseconds probe{1500};  // the LAN server must accept TCP within this
  std::chrono::milliseconds dial{20000};
};

// The letter when it is the other PC's answer to a join: an object whose
// "k" is "welcome" or "deny".
bool is_join_answer(const Letter& letter);

// What one line of the guest's mailbox watch says during a join.
struct JoinWatchLine {
  std::optional<Letter> answer;  // with the sequence text to acknowledge
  std::string seq;
  std::optional<std::string> error;  // the watch ended with this error
};
JoinWatchLine read_join_watch_line(std::string_view line);

// Over the invite's LAN address. A failure text here is not final: the
// mailbox may still be tried.
boost::asio::awaitable<JoinAnswer> join_over_lan(boost::asio::any_io_executor pool, Invite invite, Letter letter,
                                                 Instant deadline, JoinLimits limits = {});

// Through the mailbox on the invite's server; a failure ends the join.
boost::asio::awaitable<JoinAnswer> join_over_mailbox(boost::asio::any_io_executor pool, Invite invite,
                                                     Letter letter, Instant deadline, JoinLimits limits = {});

}  // namespace corvella::peer
