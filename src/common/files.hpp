#pragma once
// Walks over folders of log files kept by the agent programs.

#include <filesystem>
#include <vector>

namespace corvella::common {

// Appends to `out` every entry below `folder` whose extension (the text after
// the last dot of its name, when that dot is not the name's first character)
// is exactly "jsonl". Folders are descended into as they are met, so files
// come depth first in the order the file system lists them, unsorted and
// without a depth limit. Links are followed: a link to a folder is walked
// like the folder (agents' stores are often spread over disks that way),
// and a folder already walked (same device and inode, as a link or a bind
// mount can make) is not walked again, so no loop makes the walk run
// forever. Folders that cannot be listed add nothing; no error is reported.
void collect_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

}  // namespace corvella::common
