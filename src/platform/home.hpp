#pragma once
// The user's folders, the Linux way.

#include <filesystem>

namespace corvella::platform {

// The user's home folder: the passwd entry's home; $HOME only where it is
// absolute and the passwd entry is missing; "/" as the last resort.
std::filesystem::path home_dir();

}  // namespace corvella::platform
