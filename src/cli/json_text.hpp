#pragma once
// The tool's JSON text: requests in compact form with every object's keys
// in ascending byte order, and replies written back as the same values.

#include <boost/json/value.hpp>

#include <string>

namespace corvella::cli {

std::string compact_sorted(const boost::json::value& v);

// A reply as `--json` prints it: compact, with every character that is not
// drawn as itself (a control, a direction mark, a zero-width character)
// written as its JSON escape, so that the same value reaches the reader and
// none of them acts on the terminal that prints it. Outside strings the
// serialized text is plain ASCII, so each such character is inside one.
std::string json_as_printed(const boost::json::value& v);

}  // namespace corvella::cli
