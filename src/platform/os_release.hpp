#pragma once
// The operating system as usage reports name it: "linux", then the
// distribution's ID and VERSION_ID from os-release ("linux debian 12").

#include <filesystem>
#include <string>

namespace corvella::platform {

// "linux" alone when the file cannot be read or names no ID; a missing
// VERSION_ID (a rolling release) leaves just the ID.
std::string os_text(const std::filesystem::path& os_release = "/etc/os-release");

}  // namespace corvella::platform
