/*
 * Declares the coroutines that answer the agent protocol's operations, all with one signature: an
 * OpCall goes in by const reference and a JSON value comes out. The shared shape lets a caller
 * treat them alike. A boost::asio::awaitable does not start until it is awaited and holds only
 * that reference, so the OpCall must stay alive until the co_await on the result has finished.
 */
#pragma once
// The operation units of the agent protocol; op_table.cpp names them.

#include "coord/dispatch.hpp"

namespace corvella::coord::ops {

// The role is picked in the order chief, helper, lead, so a pane with both a named lead and
// helpers reads "helper".
boost::asio::awaitable<boost::json::value> whoami(const OpCall& c);
boost::asio::awaitable<boost::json::value> list(const OpCall& c);
boost::asio::awaitable<boost::json::value> servers(const OpCall& c);
boost::asio::awaitable<boost::json::value> read(const OpCall& c);
boost::asio::awaitable<boost::json::value> prompt(const OpCall& c);
boost::asio::awaitable<boost::json::value> wait(const OpCall& c);
boost::asio::awaitable<boost::json::value> result(const OpCall& c);
boost::asio::awaitable<boost::json::value> ask(const OpCall& c);
boost::asio::awaitable<boost::json::value> notify(const OpCall& c);
boost::asio::awaitable<boost::json::value> spawn(const OpCall& c);
boost::asio::awaitable<boost::json::value> close(const OpCall& c);
boost::asio::awaitable<boost::json::value> broadcast(const OpCall& c);
boost::asio::awaitable<boost::json::value> send(const OpCall& c);
boost::asio::awaitable<boost::json::value> fetch(const OpCall& c);
boost::asio::awaitable<boost::json::value> projects(const OpCall& c);
boost::asio::awaitable<boost::json::value> open_project(const OpCall& c);
boost::asio::awaitable<boost::json::value> app(const OpCall& c);
boost::asio::awaitable<boost::json::value> link(const OpCall& c);
boost::asio::awaitable<boost::json::value> update(const OpCall& c);

}  // namespace corvella::coord::ops
