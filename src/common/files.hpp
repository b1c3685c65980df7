#pragma once
// Walks over folders of log files kept by the agent programs.

#include <filesystem>
#include <vector>

namespace corvella::common {

// Appends to `out` every entry below `folder` whose extension (the text after
// the last dot of its name, when that dot is not the name's first character)
// is exactly "jsonl". Folders are descended into as they are met, so files
// come depth first in the order the file system lists them, unsorted and
// without a depth limit. `folder` itself may be a link; links found below it
// are never descended into (an entry that is a link is judged by its own
// name like a file), and a folder already walked (same device and inode, as
// a bind mount can make) is not walked again, so no tree makes the walk run
// forever. Folders that cannot be listed add nothing; no error is reported.
void collect_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

}  // namespace corvella::common
