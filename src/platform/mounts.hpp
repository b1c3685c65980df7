#pragma once
// The mounted file systems a user would pick a file from: the root and the
// disks, removable media and network shares mounted beside it, without the
// kernel's own (proc, sysfs, cgroups, tmpfs runtime folders, ...).

#include <string>
#include <string_view>
#include <vector>

namespace corvella::platform {

// Mount points from a mounts table's text (/proc/self/mounts format), in
// table order, each once.
std::vector<std::string> user_mount_points(std::string_view mounts_table);
// The same for this system; "/" at least.
std::vector<std::string> user_mount_points();

}  // namespace corvella::platform
