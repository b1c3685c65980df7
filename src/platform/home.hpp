#pragma once
// The user's folders, the Linux way.

#include <filesystem>
#include <string>

namespace corvella::platform {

// The user's home folder: the passwd entry's home; $HOME only where it is
// absolute and the passwd entry is missing; "/" as the last resort.
std::filesystem::path home_dir();

// The user's login name: the passwd entry's; $USER where the entry is
// missing; "root" as the last resort.
std::string login_name();

// The user's data folder: $XDG_DATA_HOME when it is absolute, else
// ~/.local/share under `home_dir`.
std::filesystem::path data_home();

// The program's one local-data folder: `data_home`/corvella.
std::filesystem::path local_data_dir();

}  // namespace corvella::platform
