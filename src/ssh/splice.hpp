#pragma once
// Carries bytes both ways between a channel and a local socket (a port
// forward's accepted connection, or the socketpair end under a tunnelled
// hop), on the channel's owner. End of stream is passed on as a half-close
// in each direction; the splice ends when both directions ended, at the
// first failure in either, or when the connection ends.

#include "ssh/channel.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <memory>

namespace corvella::ssh {

// Set (on the owner's strand, then SessionOwner::notify) to end splices early.
struct StopFlag {
  bool stopped = false;
};

boost::asio::awaitable<void> splice_channel(Channel channel, boost::asio::posix::stream_descriptor socket,
                                            std::size_t buffer_size, std::shared_ptr<StopFlag> stop = nullptr);

}  // namespace corvella::ssh
