#pragma once
// What the window shows of the links: a snapshot of every link, sorted by
// name, and this PC's own name.

#include "peer/peer_state.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace corvella::peer {

// Every link as the PC list shows it, sorted by name without regard to case.
boost::json::array link_list(PeerState& state);

// The text member `key` of an object, cleaned to `max` characters; "" for
// anything else.
std::string json_text_field(const boost::json::value& value, std::string_view key, std::size_t max);

}  // namespace corvella::peer
