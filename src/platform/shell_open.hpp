#pragma once
// Opening files and folders the way the desktop does: with the program the
// user associates with them, and showing an item selected in the file
// manager.

#include <expected>
#include <filesystem>
#include <string>

namespace corvella::platform {

// Opens `path` (a file or folder) with the desktop's default handler.
std::expected<void, std::string> open_with_default(const std::filesystem::path& path);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1);
// where no file manager offers that, opens the folder that holds it.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace corvella::platform
