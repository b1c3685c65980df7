#pragma once
// Starting a program that is to run on its own: in a new session without a
// controlling terminal, standard streams on /dev/null, no inherited
// descriptors beyond those three, signals at their defaults.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvella::platform {

// The started process's pid; the caller reaps it (a program that detaches
// itself ends its first process at once).
std::expected<pid_t, std::string> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args = {});

}  // namespace corvella::platform
