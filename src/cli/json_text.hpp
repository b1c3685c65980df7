#pragma once
// The tool's JSON text: requests in compact form with every object's keys
// in ascending byte order, and replies written back as they came.

#include <boost/json/value.hpp>

#include <string>

namespace corvella::cli {

std::string compact_sorted(const boost::json::value& v);

}  // namespace corvella::cli
