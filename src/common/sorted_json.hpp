#pragma once
// The compact JSON text of a value with the keys of every object in
// ascending byte order, whatever order they were inserted in. Replies and
// records that promise sorted keys are written with it, so no builder has
// to insert its keys in order by hand.

#include <boost/json/value.hpp>

#include <string>

namespace corvella::json {

// Appends the sorted compact text of `v` to `out`; scalars are written as
// `write` writes them.
void write_sorted(std::string& out, const boost::json::value& v);

std::string to_sorted_string(const boost::json::value& v);

}  // namespace corvella::json
