#pragma once
// Path and naming rules of transfers, the same on either kind of side:
// typed paths resolved against a pane's working folder and the side's home,
// joins, the receiver's inbox per sender, the name an item arrives under
// and the numbered names that keep it from overwriting anything. Pure text
// work: nothing here touches a disk or a connection.

#include "transfer/endpoint.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::transfer {

inline constexpr std::string_view kInboxRelative = ".corvella/inbox";
inline constexpr std::size_t kSenderNameMax = 64;  // characters, not bytes

// One thing inside a collected folder; `rel` joins its pieces with "/".
struct FolderEntry {
  bool is_file = false;
  std::uint64_t size = 0;
  std::string rel;
  bool operator==(const FolderEntry&) const = default;
};

// One named file or folder as collected on the source side.
struct CollectedItem {
  std::string path;  // the named path resolved on the source, read from here
  std::string name;  // the last name of its real path; it arrives under this
  std::optional<std::vector<FolderEntry>> entries;  // none for a file
  std::uint64_t size = 0;                           // a folder: the sum of its files
  bool is_folder() const { return entries.has_value(); }
};

// `name` appended to `base`: on this PC the system's join (an absolute name
// replaces the base); on a server with one "/" between them unless `base`
// ends with one (an empty base gives "/name").
std::string push_endpoint_segment(const ResolvedEndpoint& side, std::string_view base, std::string_view name);

// Every non-empty "/"-separated piece of `relative` pushed in turn.
std::string join_endpoint_path(const ResolvedEndpoint& side, std::string_view base, std::string_view relative);

// A path as typed, against the pane's working folder (when absolute) or
// the side's home; "~" and "~/..." from the home.
std::string resolve_endpoint_path(const ResolvedEndpoint& side, std::string_view path, std::string_view cwd);

// The sender's name as one safe folder name ("pane" when nothing is left).
std::string safe_sender_name(std::string_view sender);

// <home>/.corvella/inbox/<safe sender name> on the receiving side.
std::string inbox_dir(const ResolvedEndpoint& side, std::string_view sender);

// The last name of `path` when it is one ordinary name of this system.
std::optional<std::string> endpoint_base_name(std::string_view path);

// "photos (2)", "report.final (2).txt", "README (2)", ".bashrc (2)".
std::string numbered_name(std::string_view name, std::uint32_t n, bool is_folder);

// The files `item` puts under `destination`, in order, appended to `out`.
void item_transferred_files(const ResolvedEndpoint& side, const CollectedItem& item, std::string_view destination,
                            std::vector<TransferredFile>& out);

}  // namespace corvella::transfer
