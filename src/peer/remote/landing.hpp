#pragma once
// Where files that a linked PC sends into a named folder land on this PC.
// The other PC names the folder, so it is resolved here as the disk has it
// and taken only inside the helper's own folder or this PC's inbox, before
// anything is written.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::peer {

// `to` as the other PC typed it, against the helper tab's folder `cwd` and
// `home` as transfers read names, with ".", ".." and symbolic links resolved
// as far as the folders exist: the folder the files may go to. Refused when
// that is outside `helper_folder` ("": none known) and the inbox in `home`.
std::expected<std::string, std::string> helper_landing(std::string_view to, const std::string& cwd,
                                                       const std::string& helper_folder,
                                                       const std::filesystem::path& home);

}  // namespace corvella::peer
