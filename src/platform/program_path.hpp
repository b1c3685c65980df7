#pragma once
// Where the running program lives.

#include <expected>
#include <filesystem>
#include <string>

namespace corvella::platform {

// The running program's own file (/proc/self/exe).
std::expected<std::filesystem::path, std::string> program_path();

}  // namespace corvella::platform
