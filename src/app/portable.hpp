#pragma once
// A portable copy keeps its store file `servers.toml` beside the program
// (which then wins over the user's configuration folder) and does not update
// itself. Nor does a copy the Debian package did not install: installing
// the package would not replace it.

#include <filesystem>

namespace corvella::app {

bool is_portable_copy(const std::filesystem::path& program_dir);

// Whether `program` is a file the package installed: the package's file
// list names it (or a link to it, such as the one in /usr/bin). The list is
// the file `list`, one path a line; without one it is asked of dpkg-query.
bool installed_by_package(const std::filesystem::path& program, const std::filesystem::path& list = {});

// A portable copy, or a program file the package did not install: it is
// sent to the download page instead of updating itself.
bool updates_by_hand(const std::filesystem::path& program, const std::filesystem::path& list = {});

}  // namespace corvella::app
