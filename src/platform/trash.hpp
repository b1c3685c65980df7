#pragma once
// Moving a file or folder to the desktop's trash.

#include <expected>
#include <filesystem>
#include <string>

namespace corvella::platform {

// The error is GIO's own description of the refusal.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

}  // namespace corvella::platform
