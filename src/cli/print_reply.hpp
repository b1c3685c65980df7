#pragma once
// The text an agent reads for one reply, command by command, with the
// hint of what to do next. Missing keys and keys of another type take
// their defaults; nothing here fails.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::cli {

struct Printed {
  std::string out;  // standard output
  std::string err;  // standard error
};

Printed print_reply(std::string_view command, const boost::json::value& reply);

// The indented JSON of `_agentdiag`: two spaces a level, "key": value.
std::string indented_json(const boost::json::value& v);

}  // namespace corvella::cli
