#pragma once
// The system's message for an errno value with its number, as error texts
// show it: "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace corvella::platform {

inline std::string errno_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace corvella::platform
