#pragma once
// Fresh random identifiers for panes and temporary files.

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <string>

namespace corvella::panes {

// A random version-4 UUID, lower-case and hyphenated.
inline std::string new_id() {
  boost::uuids::random_generator gen;  // one per call: no state shared between threads
  return boost::uuids::to_string(gen());
}

}  // namespace corvella::panes
