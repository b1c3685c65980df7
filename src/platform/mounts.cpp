/*
 * Turns a mounts table into the list of places a user keeps files. The table is split into lines,
 * each line gives device, path and type, the path is unescaped, and the type and path then decide
 * whether the entry stays. The overload without arguments feeds the system's own table through the
 * same parser, then adds the root if it is absent and drops what cannot be examined.
 */
#include "platform/mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace corvella::platform {

namespace {

// /proc/mounts writes blanks and backslashes in paths as octal escapes.
std::string unescape_mount_path(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so the value fits one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a
    // blank. A backslash with fewer than three characters after it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_user_file_system(std::string_view type, std::string_view device, std::string_view point) {
  static constexpr std::string_view kPseudo[] = {
      "proc",      "sysfs",    "devtmpfs", "devpts",     "tmpfs",      "cgroup",  "cgroup2", "securityfs",
      "pstore",    "bpf",      "debugfs",  "tracefs",    "configfs",   "fusectl", "mqueue",  "hugetlbfs",
      "autofs",    "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",    "ramfs",   "squashfs", "overlay",
      "fuse.gvfsd-fuse", "fuse.portal", "selinuxfs"};
  // Tested before the type, so a root on an overlay, as in a container, is still listed.
  if (point == "/") return true;
  if (std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo)) return false;
  // Kernel and container plumbing lives under these even on real devices.
  for (std::string_view sys : {"/proc", "/sys", "/dev", "/run/", "/snap/", "/boot/efi", "/var/lib/"})
    if (point.starts_with(sys)) return point.starts_with("/run/media/");
  (void)device;
  return true;
}

}  // namespace

std::vector<std::string> user_mount_points(std::string_view table) {
  std::vector<std::string> out;
  std::istringstream in{std::string(table)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type)) continue;
    point = unescape_mount_path(point);
    if (!is_user_file_system(type, device, point)) continue;
    // A path mounted over twice keeps its first position.
    if (std::find(out.begin(), out.end(), point) == out.end()) out.push_back(point);
  }
  return out;
}

std::vector<std::string> user_mount_points() {
  std::ifstream in("/proc/self/mounts");
  std::stringstream ss;
  ss << in.rdbuf();
  auto points = user_mount_points(ss.str());
  // Covers a table that could not be read, which parses to an empty list.
  if (std::find(points.begin(), points.end(), "/") == points.end()) points.insert(points.begin(), "/");
  // Only mount points that can still be looked at, like a drive with a medium.
  std::erase_if(points, [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) != 0;
  });
  return points;
}

}  // namespace corvella::platform
