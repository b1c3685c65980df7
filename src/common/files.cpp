#include "common/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace corvella::common {

namespace {

bool has_jsonl_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

struct Entry {
  std::string name;
  bool is_dir;
};

// Reads a whole folder before its entries are visited, so that only one
// descriptor is open at a time however deep the tree goes. Answers false
// when the folder cannot be opened or was walked before.
bool read_folder(const std::filesystem::path& path, std::set<std::pair<dev_t, ino_t>>& visited,
                 std::vector<Entry>& entries) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) {
    ::close(fd);
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (const dirent* de = ::readdir(dir)) {
    const std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = de->d_type == DT_DIR;
    if (de->d_type == DT_UNKNOWN || de->d_type == DT_LNK) {
      struct stat est {};
      // Links count as what they point to; an entry whose type cannot be
      // read (a dangling link among them) counts as a file.
      is_dir = ::fstatat(::dirfd(dir), de->d_name, &est, 0) == 0 && S_ISDIR(est.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  ::closedir(dir);
  return true;
}

}  // namespace

void collect_files_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  struct Frame {
    std::filesystem::path path;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<Frame> stack;
  stack.push_back({folder, {}});
  if (!read_folder(folder, visited, stack.back().entries)) return;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = top.entries[top.next++];
    std::filesystem::path child = top.path / entry.name;
    if (entry.is_dir) {
      Frame frame{std::move(child), {}};
      // `top` may move when the stack grows, so the frame is filled first.
      if (read_folder(frame.path, visited, frame.entries)) stack.push_back(std::move(frame));
    } else if (has_jsonl_extension(entry.name)) {
      out.push_back(std::move(child));
    }
  }
}

}  // namespace corvella::common
