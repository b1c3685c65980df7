#pragma once
// Random identifiers.

#include <string>

namespace corvella::common {

// A random UUID version 4 in its lower-case hyphenated form (36 characters).
std::string new_uuid_v4();

}  // namespace corvella::common
