#pragma once
// The places of this PC a linked PC may read or write: the helper's own
// folder and this PC's inbox. The other PC names the paths, so each is
// resolved here as the disk has it (links followed, "." and ".." folded)
// and taken only inside those folders, before anything is read or written.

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

// A file or folder the other PC asked to read, resolved the same way: the
// path that will be read. Refused when that is outside `helper_folder`
// ("": none known) and the inbox in `home`.
std::expected<std::string, std::string> helper_source(std::string_view path, const std::string& cwd,
                                                      const std::string& helper_folder,
                                                      const std::filesystem::path& home);

}  // namespace corvella::peer
