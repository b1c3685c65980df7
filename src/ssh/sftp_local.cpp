/*
 * Turns local paths into flat upload listings. list_folder reads one folder, walk_tree repeats
 * that over a stack of folders, and the two public listings build on it: walk_local_folder returns
 * the plain walk, while list_dropped_items also picks top names, orders folders before their
 * contents and adds up sizes. The name checks decide which relative paths may become remote ones.
 * No state outlives a call; a folder that cannot be opened fails the whole listing, while special
 * files are passed over and recorded.
 */
#include "ssh/sftp_local.hpp"

#include "common/file_error.hpp"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

namespace corvella::ssh {

namespace {

// Adds a slash only where one is needed: "/" and "etc" give "/etc", "/home" and "a" give
// "/home/a". An empty dir counts as the root.
std::string join_local(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

struct Listed {
  std::string path;
  mode_t mode;
  std::uint64_t size;
};

// One folder's entries by lstat, links left out; an entry that cannot be
// read is passed over.
std::expected<std::vector<Listed>, std::string> list_folder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected("read_dir " + folder + ": " + common::os_error(errno));
  std::vector<Listed> out;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // Following these two would send the walk back into the same folder or up out of the root.
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked up relative to the open folder and without following links; an entry that vanished
    // since readdir is dropped here too.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Leaving links out keeps the walk from circling or leaving the root. They do not show up as
    // skipped.
    if (S_ISLNK(st.st_mode)) continue;
    out.push_back({join_local(folder, name), st.st_mode, static_cast<std::uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  return out;
}

// A plain prefix cut, so path must begin with root: "/a/b" and "/a/b/c/d" leave "/c/d", then
// "c/d". The min keeps substr from throwing on a shorter path.
std::string relative_to(const std::string& root, const std::string& path) {
  std::string rel = path.substr(std::min(root.size(), path.size()));
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel;
}

// Every file below `root` into `walk`, depth first with the folder found
// last listed next; the folders' relative paths into `folders` when given.
std::expected<void, std::string> walk_tree(const std::string& root, LocalWalk& walk,
                                           std::vector<std::string>* folders) {
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = list_folder(folder);
    if (!entries) return std::unexpected(entries.error());
    for (auto& e : *entries) {
      if (auto odd = not_uploaded_text(e.path, e.mode)) {
        walk.skipped.push_back({std::move(e.path), std::move(*odd)});
        continue;
      }
      // Worked out before e.path is moved away below.
      std::string rel = relative_to(root, e.path);
      if (!S_ISDIR(e.mode)) {
        walk.files.push_back({std::move(e.path), std::move(rel), e.size});
        continue;
      }
      if (folders) folders->push_back(std::move(rel));
      stack.push_back(std::move(e.path));
    }
  }
  return {};
}

// The "/" pieces of `rel`, or nothing when one of them is not ordinary.
std::optional<std::vector<std::string>> ordinary_pieces(std::string_view rel) {
  // "a/b" gives two pieces; "a//b", "/a", "a/" and an empty string give nothing, since an empty
  // piece is not ordinary.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    std::string_view piece = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_ordinary_name(piece)) return std::nullopt;
    out.emplace_back(piece);
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

}  // namespace

std::optional<std::string_view> name_problem(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.find('\0') != std::string_view::npos) return "name holds a NUL byte";
  if (name.find('/') != std::string_view::npos) return "name holds \"/\"";
  if (name == "." || name == "..") return "name is \".\" or \"..\"";
  return std::nullopt;
}

bool is_ordinary_name(std::string_view name) { return !name_problem(name); }

std::string shown_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') out += "\\0";
    else out.push_back(c);
  }
  return out;
}

std::optional<std::string> nul_in_path(std::string_view what, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  return std::string(what) + " holds a NUL byte";
}

std::expected<LocalWalk, std::string> walk_local_folder(std::string_view root) {
  LocalWalk out;
  // Without a folder list, empty folders leave no trace in the result.
  if (auto walked = walk_tree(std::string(root), out, nullptr); !walked) return std::unexpected(walked.error());
  return out;
}

std::optional<std::string_view> special_kind(unsigned mode) {
  // The mask strips the permission bits, so a mode of 0100644 compares as S_IFREG.
  switch (mode & S_IFMT) {
    case S_IFREG:
    case S_IFDIR:
    case S_IFLNK: return std::nullopt;
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "of an unknown kind";
  }
}

std::optional<std::string> not_uploaded_text(std::string_view path, unsigned mode) {
  const auto kind = special_kind(mode);
  if (!kind) return std::nullopt;
  return fmt::format("{}: {}, not a regular file or folder \u2014 skipped", path, *kind);
}

std::expected<DropListing, std::string> list_dropped_items(const std::vector<std::string>& paths,
                                                           std::string_view stamp) {
  DropListing out;
  std::set<std::string> used;
  std::set<std::string> known;
  // The set drops duplicates while the vector keeps the order of first appearance, which puts
  // parents first.
  const auto add_folder = [&](const std::string& f) {
    if (known.insert(f).second) out.folders.push_back(f);
  };
  for (const auto& path : paths) {
    struct stat st {};
    // stat follows links, so a dropped link stands for its target, unlike links found inside a
    // folder.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected("read " + path + ": " + common::os_error(errno));
    if (auto odd = not_uploaded_text(path, st.st_mode)) {
      // A passed-over path gets no top name, so top_names can be shorter than paths.
      ++out.skipped;
      out.last_skipped = std::move(*odd);
      continue;
    }
    // "/a/b/" is named "b". The root stays "/", yields an empty name and becomes "drop", as does a
    // path ending in "..".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (!is_ordinary_name(name)) name = "drop";
    std::string top = std::string(stamp) + "-" + name;
    // With stamp "S", three files called "a" become "S-a", "S-2-a" and "S-3-a"; testing against
    // used also covers a file really called "2-a".
    for (unsigned n = 2; used.contains(top); ++n) top = std::string(stamp) + "-" + std::to_string(n) + "-" + name;
    used.insert(top);
    out.top_names.push_back(top);

    if (!S_ISDIR(st.st_mode)) {
      out.total += static_cast<std::uint64_t>(st.st_size);
      out.files.push_back({path, top, static_cast<std::uint64_t>(st.st_size)});
      continue;
    }
    // Added before the walk, so that an empty dropped folder is still created.
    add_folder(top);
    std::vector<std::string> sub_folders;
    LocalWalk walk;
    if (auto walked = walk_tree(path, walk, &sub_folders); !walked) return std::unexpected(walked.error());
    out.skipped += static_cast<std::uint32_t>(walk.skipped.size());
    if (!walk.skipped.empty()) out.last_skipped = std::move(walk.skipped.back().text);
    std::vector<LocalFile>& files = walk.files;
    std::stable_sort(sub_folders.begin(), sub_folders.end());
    std::stable_sort(files.begin(), files.end(), [](const LocalFile& a, const LocalFile& b) { return a.relative < b.relative; });
    // For "x/y/z" and a count of 2 this adds top/x, then top/x/y.
    const auto add_parents = [&](const std::vector<std::string>& pieces, std::size_t count) {
      std::string grown = top;
      for (std::size_t i = 0; i < count; ++i) {
        grown += "/" + pieces[i];
        add_folder(grown);
      }
    };
    for (const auto& rel : sub_folders)
      if (auto pieces = ordinary_pieces(rel)) add_parents(*pieces, pieces->size());
    for (auto& f : files) {
      auto pieces = ordinary_pieces(f.relative);
      if (!pieces) {
        // Counted without a text, so last_skipped keeps its earlier value.
        ++out.skipped;
        continue;
      }
      // The last piece is the file itself. A successful split holds at least one piece, so the
      // subtraction cannot wrap.
      add_parents(*pieces, pieces->size() - 1);
      out.total += f.size;
      out.files.push_back({std::move(f.local), top + "/" + f.relative, f.size});
    }
  }
  return out;
}

}  // namespace corvella::ssh
