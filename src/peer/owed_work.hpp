#pragma once
// Finishing server work that ended links still owe: the guest's leave of a
// mailbox server (now, and again every ten minutes while it fails), and the
// host's removes on each saved server that still has some owed.

#include "peer/owed.hpp"
#include "peer/transport/mbox_commands.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvella::peer {

inline constexpr std::chrono::seconds kOwedPassEvery{600};
inline constexpr std::uint64_t kOwedLeaveMaxAge = 30ull * 24 * 3600;

// The script's answer to "leave": "OK…", or a server that holds nothing of
// the link any more, is done; else the reason.
std::expected<void, std::string> judge_leave_output(std::string_view output);

struct LeaveLimits {
  std::chrono::milliseconds dial{20000};
  std::chrono::seconds exec{60};
};

// Runs "leave" on the mailbox server with the link's key: no server keeps
// this PC waiting longer than the limits. Only the server's answer to the
// leave counts; a refused key or a connection that ended first does not.
boost::asio::awaitable<std::expected<void, std::string>> mailbox_leave(boost::asio::any_io_executor pool,
                                                                       OwedLeave where, std::string key,
                                                                       LeaveLimits limits = {});

// One pass over the owed leaves at `now` (seconds since 1970): done or
// hopeless entries go with their link keys, the rest stay.
boost::asio::awaitable<void> retry_owed_leaves_pass(boost::asio::any_io_executor pool,
                                                    std::shared_ptr<OwedLeaves> leaves, std::uint64_t now,
                                                    LeaveLimits limits = {});

// The host's owed removes, server by server, over its own login.
boost::asio::awaitable<void> retry_owed_cleanups_pass(MailboxServers servers);

// For the program's life: both passes at once, then every `every`.
boost::asio::awaitable<void> retry_owed_work(boost::asio::any_io_executor pool, std::shared_ptr<OwedLeaves> leaves,
                                             MailboxServers servers, std::chrono::seconds every = kOwedPassEvery);

}  // namespace corvella::peer
