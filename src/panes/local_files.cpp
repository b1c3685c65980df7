/*
 * Lists, creates, renames, trashes and reveals local files, and reads and writes whole text files.
 * The functions share no state, and those that can fail answer with a text naming the action and
 * the reason. Both listing calls go through list_dir, which gathers the entries and has
 * sort_entries order them; to_json then turns entries into the objects handed out.
 */
#include "panes/local_files.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"
#include "platform/mounts.hpp"
#include "platform/shell_open.hpp"
#include "platform/trash.hpp"
#include "platform/unique_fd.hpp"
#include "platform/user_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace corvella::panes {

namespace json = boost::json;
namespace json_text = corvella::json;

namespace {

std::string sys_text(int err) { return common::os_error(err); }

// Adds a slash only where one is needed: "/" and "etc" give "/etc", and an empty dir gives the
// bare name.
std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The verb only words the error message.
std::expected<std::vector<FileEntry>, std::string> list_dir(std::string_view path, std::string_view verb) {
  const std::string p(path);
  DIR* dir = ::opendir(p.c_str());
  if (!dir) return std::unexpected(std::string(verb) + " " + p + ": " + sys_text(errno));
  std::vector<FileEntry> out;
  while (dirent* e = ::readdir(dir)) {
    // A view into the buffer of readdir, which the next call may overwrite, so the entry takes
    // copies.
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    // Links are reported as themselves; an entry that cannot be looked at
    // is left out.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileEntry fe;
    fe.name = std::string(name);
    fe.path = join(path, name);
    // As links are not followed, a link to a folder is not a folder here and sorts among the
    // files.
    fe.is_dir = S_ISDIR(st.st_mode);
    fe.size = static_cast<std::uint64_t>(st.st_size);
    // Times before 1970 are negative and would wrap to huge values in the unsigned field, so they
    // become 0.
    fe.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    if (S_ISLNK(st.st_mode)) {
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target.data(), target.size());
      // readlinkat adds no terminator and returns the length, so the buffer is cut to it. On
      // failure the target is empty but still set, which keeps the entry a link.
      target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      fe.link_target = std::move(target);
    }
    out.push_back(std::move(fe));
  }
  ::closedir(dir);
  sort_entries(out);
  return out;
}

}  // namespace

json::value to_json(const FileEntry& e) {
  json::object o;
  json_text::put_text(o, "name", e.name);
  json_text::put_text(o, "path", e.path);
  o["isDir"] = e.is_dir;
  o["size"] = e.size;
  o["mtime"] = e.mtime;
  // The order decides: a link is called "link" whatever else is set.
  o["kind"] = e.link_target ? "link" : e.is_dir ? "dir" : e.special ? "special" : "file";
  if (e.link_target) json_text::put_text(o, "target", *e.link_target);
  if (e.special) o["special"] = *e.special;
  return o;
}

json::value to_json(const std::vector<FileEntry>& entries) {
  json::array a;
  for (const auto& e : entries) a.push_back(to_json(e));
  return a;
}

void sort_entries(std::vector<FileEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  std::vector<std::string> lower(entries.size());
  // Lower-cased once per entry, not again in every comparison.
  for (std::size_t i = 0; i < entries.size(); ++i) lower[i] = common::to_lower_full(entries[i].name);
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Folders come first, then names without regard to case. Being stable, the sort leaves "A" and
  // "a" in the order they came.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    return lower[a] < lower[b];
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  // Entries are moved only after the sort, since the comparison reads them through their old
  // positions.
  for (auto i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::expected<std::vector<FileEntry>, std::string> local_list(std::string_view path) {
  return list_dir(path, "read_dir");
}

std::expected<std::vector<FileEntry>, std::string> list_local_dir(std::string_view path) {
  // A blank path means the home folder; any other is used untrimmed, so a folder name with spaces
  // at its ends still works.
  if (common::trim_white_space(path).empty()) return list_dir(local_home(), "read");
  return list_dir(path, "read");
}

std::string local_home() { return common::decode_utf8_lossy(platform::home_dir().string()); }

std::vector<std::string> local_drives() { return platform::user_mount_points(); }

std::expected<void, std::string> local_mkdir(std::string_view path) {
  const std::string p(path);
  // The umask narrows 0777. Parent folders are not created, and a folder that already exists is an
  // error.
  if (::mkdir(p.c_str(), 0777) != 0) return std::unexpected("mkdir " + p + ": " + sys_text(errno));
  return {};
}

json::value local_special_dirs() {
  json::object o;
  o["home"] = local_home();
  // A folder that is not known becomes null, so both keys are present in the answer either way.
  const auto text_or_null = [](std::optional<std::filesystem::path> p) -> json::value {
    if (!p) return nullptr;
    return json::value(common::decode_utf8_lossy(p->string()));
  };
  o["desktop"] = text_or_null(platform::user_dir("DESKTOP"));
  o["downloads"] = text_or_null(platform::user_dir("DOWNLOAD"));
  return o;
}

std::expected<void, std::string> local_rename(std::string_view from, std::string_view to) {
  const std::string f(from), t(to);
  // An existing file at the new path is replaced without asking. A move to another file system
  // fails, as rename cannot copy.
  if (::rename(f.c_str(), t.c_str()) != 0) return std::unexpected("rename " + f + ": " + sys_text(errno));
  return {};
}

std::expected<void, std::string> local_reveal(std::string_view path) {
  // Only a file manager that cannot be reached is an error; the path is
  // not checked, as the file manager shows what it finds.
  if (auto r = platform::reveal_in_file_manager(std::string(path)); !r)
    return std::unexpected("file manager: " + r.error());
  return {};
}

std::expected<void, std::string> local_trash(std::string_view path) {
  const std::string p(path);
  if (auto r = platform::move_to_trash(p); !r) return std::unexpected("trash " + p + ": " + r.error());
  return {};
}

std::expected<void, std::string> save_text_file(std::string_view path, std::string_view contents) {
  const std::string p(path);
  // Saving through a link writes to its target, and empty contents leave an empty file.
  auto file = common::RegularFile::open(p, common::Links::follow, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return std::unexpected("write " + p + ": " + sys_text(file.error()));
  // write may take only part: if 4 of 10 bytes go out, the next turn sends the other 6. A call
  // interrupted by a signal is repeated.
  while (!contents.empty()) {
    const ssize_t n = ::write(file->fd(), contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("write " + p + ": " + sys_text(errno));
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::string> read_text_file(std::string_view path) {
  const std::string p(path);
  const auto file = common::RegularFile::open(p);
  if (!file) return std::unexpected("read " + p + ": " + sys_text(file.error()));
  auto too_large = [&](std::uint64_t size) { return p + ": too large (" + std::to_string(size) + " bytes)"; };
  // Refuses a large file before any of it is read.
  if (file->size() > kTextReadMax) return std::unexpected(too_large(file->size()));
  // If the limit is passed here the real size is unknown, so the message gives the smallest size
  // over it.
  auto bytes = file->read_rest(0, kTextReadMax);
  // A file that grew past the limit while it was read.
  if (!bytes && bytes.error() == EFBIG) return std::unexpected(too_large(kTextReadMax + 1));
  if (!bytes) return std::unexpected("read " + p + ": " + sys_text(bytes.error()));
  std::string data = std::move(*bytes);
  // Refused, not repaired: replaced bytes would be lost if the text were saved back.
  if (!common::is_valid_utf8(data))
    return std::unexpected("read " + p + ": stream did not contain valid UTF-8");
  return data;
}

// Answers line up with the paths by position, so a blank path still gets one, and it counts as
// existing.
std::vector<bool> paths_exist(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  for (const auto& raw : paths) {
    const auto trimmed = common::trim_white_space(raw);
    if (trimmed.empty()) {
      out.push_back(true);
      continue;
    }
    struct stat st{};
    // stat follows links, so a link whose target is missing counts as absent, as does a path that
    // may not be looked up.
    out.push_back(::stat(std::string(trimmed).c_str(), &st) == 0);
  }
  return out;
}

}  // namespace corvella::panes
