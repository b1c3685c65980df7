#pragma once
// The small file commands the windows use on this computer: listings,
// folders, renames, trash, text files and existence checks.

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::panes {

inline constexpr std::uint64_t kTextReadMax = 5242880;

// Names and paths are the bytes the system gave, which need not be UTF-8;
// their JSON carries the text and, for such a name, the bytes beside it.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir;
  std::uint64_t size;
  std::uint64_t mtime;
  // Set for a symbolic link: what it points to, as stored. Its entry is the
  // link itself, never what it points to.
  std::optional<std::string> link_target;
  // Set for what is neither a file, a folder nor a link (a FIFO, a socket,
  // a device): what it is, as "a FIFO". Such an entry is never opened.
  std::optional<std::string> special;
};

boost::json::value to_json(const FileEntry& e);
boost::json::value to_json(const std::vector<FileEntry>& entries);

// Folders first, then by lower-cased name; equal keys keep listing order.
void sort_entries(std::vector<FileEntry>& entries);

// Errors: "read_dir {path}: {os error}".
std::expected<std::vector<FileEntry>, std::string> local_list(std::string_view path);
// A blank path lists the home folder. Errors: "read {path}: {os error}".
std::expected<std::vector<FileEntry>, std::string> list_local_dir(std::string_view path);
std::string local_home();
std::vector<std::string> local_drives();
std::expected<void, std::string> local_mkdir(std::string_view path);
boost::json::value local_special_dirs();
std::expected<void, std::string> local_rename(std::string_view from, std::string_view to);
std::expected<void, std::string> local_reveal(std::string_view path);
std::expected<void, std::string> local_trash(std::string_view path);
std::expected<void, std::string> save_text_file(std::string_view path, std::string_view contents);
std::expected<std::string, std::string> read_text_file(std::string_view path);
std::vector<bool> paths_exist(const std::vector<std::string>& paths);

}  // namespace corvella::panes
