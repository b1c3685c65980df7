#pragma once
// Flat listings of local files for uploads, read from folder listings
// without following links inside folders. Blocking: run them on a worker.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ssh {

struct LocalFile {
  std::string local;     // the file's path on this computer
  std::string relative;  // below the listed folder, "/" between pieces
  std::uint64_t size = 0;
};

// An entry an upload passes over, and why (not_uploaded_text).
struct Skipped {
  std::string local;
  std::string text;
};

struct LocalWalk {
  std::vector<LocalFile> files;
  std::vector<Skipped> skipped;
};

// Every file below `root`, in listing order, depth first with the folder
// found last listed next. Links are neither followed nor listed; what is
// neither a regular file nor a folder is named in `skipped`. Error:
// "read_dir {folder}: {system text}".
std::expected<LocalWalk, std::string> walk_local_folder(std::string_view root);

// What an entry of `mode` (as stat gives it) is when it is neither a
// regular file, a folder nor a link: "a FIFO", "a socket", "a character
// device", "a block device" or "of an unknown kind"; nothing for those three.
std::optional<std::string_view> special_kind(unsigned mode);

// Why an upload passes over the entry at `path` of mode `mode` (as stat
// gives it): a FIFO, socket or device is never read, since its open or its
// reads could wait for ever or never end. "{path}: {kind}, not a regular
// file or folder — skipped"; nothing for a regular file or a folder.
std::optional<std::string> not_uploaded_text(std::string_view path, unsigned mode);

struct DropListing {
  std::vector<std::string> top_names;  // one per dropped path, in order
  std::vector<std::string> folders;    // to create, each after its parent
  std::vector<LocalFile> files;        // `relative` is the remote relative path
  std::uint64_t total = 0;
  std::uint32_t skipped = 0;
  std::string last_skipped;  // the last not_uploaded_text among the skipped
};

// A single path piece that names one ordinary entry: not empty, not "." or
// "..", without "/" or NUL (a C string would end at the NUL and name
// another file).
bool is_ordinary_name(std::string_view name);

// Why `name` is not one ordinary entry ("empty name", "name holds a NUL
// byte", "name holds \"/\"", "name is \".\" or \"..\""); nothing when it is.
std::optional<std::string_view> name_problem(std::string_view name);

// `name` as it can be shown: each NUL written as "\0".
std::string shown_name(std::string_view name);

// An error when the path holds a NUL byte: "{what} holds a NUL byte".
std::optional<std::string> nul_in_path(std::string_view what, std::string_view path);

// The dropped paths as one listing under unique top names made from
// `stamp`. Errors: "read {path}: {text}", "read_dir {folder}: {text}".
std::expected<DropListing, std::string> list_dropped_items(const std::vector<std::string>& paths,
                                                           std::string_view stamp);

}  // namespace corvella::ssh
