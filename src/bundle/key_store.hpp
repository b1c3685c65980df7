#pragma once
// Key files arriving in a bundle, stored in the data folder's `keys`
// folder: readable by the current user only from the moment they exist,
// never written over a different file of the same name.

#include "bundle/document.hpp"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace corvella::bundle {

inline constexpr std::string_view kKeysFolder = "keys";

// Makes a file (0600) or folder (0700) accessible to its owner only;
// "could not restrict {path}: {err}".
std::expected<void, std::string> restrict_to_user(const std::filesystem::path& path, mode_t mode);

// Refuses a name that is not one plain file name: empty, "." or "..", or
// holding "/", "\", ":" or a NUL; "unsafe key file name in bundle: {name}".
std::expected<void, std::string> check_key_name(std::string_view name);

struct PlacedKeys {
  std::map<std::string, std::string> refs;  // key reference -> "keys/{name}"
  std::uint32_t count = 0;
};

// Creates `{data_dir}/keys` and stores each key in bundle order. A name
// that exists with the same bytes is reused; with other bytes the key goes
// to the first free "name.2", "name.3", ... A failure ends the step with
// its text; what was stored before stays, a file of the failing key is removed.
std::expected<PlacedKeys, std::string> place_key_files(const std::filesystem::path& data_dir,
                                                       const std::vector<KeyFile>& keys);

}  // namespace corvella::bundle
