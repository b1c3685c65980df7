#pragma once
// The key files an export carries: one entry per distinct file content,
// with every trimmed `keyRef` that leads to it and a name unique within
// the bundle.

#include "bundle/document.hpp"
#include "config/server.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace corvella::bundle {

// Where a key reference points on this PC.
using KeyResolver = std::function<std::filesystem::path(std::string_view)>;

// Servers in order: an empty reference, one already collected, or a file
// that cannot be read adds nothing; a content already collected gains the
// reference; a new content gets the resolved file's name, or that name
// followed by ".2", ".3", ... when an entry already has it ("id_key" when
// the path has no file name).
std::vector<KeyFile> collect_key_files(const std::vector<config::Server>& servers,
                                       const KeyResolver& resolve);

// The n-th choice of a key file name: `base` itself for 1, then "base.2",
// "base.3", ...
std::string numbered_name(std::string_view base, unsigned n);

}  // namespace corvella::bundle
