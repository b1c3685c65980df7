#pragma once
// Random identifiers.

#include <string>

namespace corvella::common {

// A random UUID version 4 in its lower-case hyphenated form (36 characters).
std::string new_uuid_v4();
// The same without hyphens: 32 lower-case hexadecimal digits.
std::string new_uuid_v4_hex();

}  // namespace corvella::common
