#pragma once
// The plain text an agent reads for one coordination reply, as the remote
// bridge answers it (the console tool has its own printer with its own
// wording). Pure; never fails.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::coord {

std::string reply_display_text(std::string_view op, const boost::json::value& reply);

}  // namespace corvella::coord
