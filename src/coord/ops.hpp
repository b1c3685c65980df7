#pragma once
// The operation units of the agent protocol; op_table.cpp names them.

#include "coord/dispatch.hpp"

namespace corvella::coord::ops {

boost::asio::awaitable<boost::json::value> whoami(const OpCall& c);
boost::asio::awaitable<boost::json::value> list(const OpCall& c);
boost::asio::awaitable<boost::json::value> servers(const OpCall& c);
boost::asio::awaitable<boost::json::value> read(const OpCall& c);
boost::asio::awaitable<boost::json::value> prompt(const OpCall& c);
boost::asio::awaitable<boost::json::value> wait(const OpCall& c);
boost::asio::awaitable<boost::json::value> result(const OpCall& c);
boost::asio::awaitable<boost::json::value> ask(const OpCall& c);
boost::asio::awaitable<boost::json::value> notify(const OpCall& c);
// An operation whose subsystem this build does not have yet: an honest
// refusal that names it.
boost::asio::awaitable<boost::json::value> not_built(const OpCall& c);

}  // namespace corvella::coord::ops
