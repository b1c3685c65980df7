#pragma once
// Files that came inside a letter from a linked PC: each item names a path
// below the transfer's top and carries the bytes in base64. They are
// written into a fresh staging folder of this PC, and nothing outside it,
// before the ordinary transfer takes them to a pane.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::peer {

struct UnpackedFiles {
  std::string folder;             // the staging folder; the caller removes it
  std::vector<std::string> tops;  // its top-level entries, each once, in order of first use
};

// The parts of an item's path below the staging folder: empty and "."
// parts dropped; none when nothing is left or a part climbs out ("..") or
// could name another place (a backslash or ':', a control character or a
// mark that reorders text).
std::optional<std::vector<std::string>> letter_file_parts(std::string_view rel);

// Whether a path is cut short where the file system reads it: a NUL ends
// the name there, so what a card shows is not what is read or written.
// Other control or invisible characters are legal in names; they travel as
// they are and a card shows them by name.
bool path_is_cut(std::string_view path);

// Writes every item into a new staging folder, in order, a later item
// replacing an earlier one of the same path. Errors: "bad file name in
// transfer: <rel>" (hidden characters shown as show_hidden_chars writes
// them), "transfer data damaged", the file system's text; the folder is
// gone after any of them.
boost::asio::awaitable<std::expected<UnpackedFiles, std::string>> unpack_letter_files(
    boost::asio::any_io_executor blocking, boost::json::array items);

}  // namespace corvella::peer
