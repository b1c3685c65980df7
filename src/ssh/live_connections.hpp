#pragma once
// The process-wide list of connections that SSH panes hold, by saved-server
// id, so that other features borrow a pane's connection instead of dialling
// again. Entries are weak: the list never keeps a connection open.

#include "ssh/connection.hpp"

#include <string>
#include <string_view>

namespace corvella::ssh {

// Adds an entry (after dropping dead ones); an id may appear several times.
void register_live_connection(std::string_view server_id, const SharedConnection& connection);

// The first registered live connection of `server_id`, or null (also when
// that entry's connection has just vanished).
SharedConnection find_live_connection(std::string_view server_id);

// How many entries the list holds right now (dead ones dropped first).
std::size_t live_connection_count();

// The program ends: every listed connection that is still alive stops
// (with its jump hops), so the panes' sessions end on their strands.
void stop_live_connections();

}  // namespace corvella::ssh
