#pragma once
// Writing a whole buffer to a file descriptor.

#include <expected>
#include <string_view>

namespace corvella::common {

// Writes all of `bytes` to `fd`, going on after interrupted and short
// writes; answers the errno of a write that fails.
std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace corvella::common
