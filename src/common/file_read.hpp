#pragma once
// Reading a whole file, with the cause of a failure kept as the errno value
// so that callers can tell a missing file from one they may not read.

#include <expected>
#include <filesystem>
#include <string>

namespace corvella::common {

// The file's bytes, or the errno of the failing open or read.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace corvella::common
