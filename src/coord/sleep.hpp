#pragma once
// A pause inside a request's coroutine; no lock is ever held across it.

#include "coord/coord_pane.hpp"

#include <boost/asio/awaitable.hpp>

namespace corvella::coord {

boost::asio::awaitable<void> sleep_for(Clock::duration d);

}  // namespace corvella::coord
