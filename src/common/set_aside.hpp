#pragma once
// A stored file that cannot be read is renamed to "<name>.bad" beside it,
// so that the next save starts a new file and the old text stays for the
// person to look at; every file set aside so is named to the person. This
// is the one way a store sets a file aside.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvella::common {

// Renames `file` to "<file>.bad" (replacing an older one) and notes the new
// path for the person; answers the new path, or the rename's failure as a
// file_error text (nothing is noted then).
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& file);

// The files set aside since the last call, in order, each named once.
std::vector<std::string> take_set_aside();

// Called (on the caller's thread) after each file set aside, so that a
// window already open is told; one listener for the whole program.
void on_set_aside(std::function<void()> listener);

}  // namespace corvella::common
