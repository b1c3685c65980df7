#pragma once
// Merging a bundle's records into the store's `Config`, in memory: servers
// by id, folders by name, snippets by id or content, workspaces and recipes
// by id and then by folded name, settings key by key, and pins. Each step
// sees what the steps and items before it left, so an item appended earlier
// in the same import counts as stored.

#include "bundle/bundle.hpp"
#include "bundle/document.hpp"
#include "config/config_record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvella::bundle {

// Milliseconds since 1970-01-01 UTC (0 before then), read once per new id.
using MillisClock = std::function<std::uint64_t()>;
std::uint64_t system_millis();

// The comparison form of a workspace or recipe name: Unicode lower case
// with every White_Space character removed.
std::string fold_name(std::string_view name);

// "{prefix}-{ms in lower-case hex}{counter}", the counter counting from 0
// past ids that `taken` reports.
std::string new_item_id(std::string_view prefix, std::uint64_t millis,
                        const std::function<bool(const std::string&)>& taken);

// Merges `b` into `c`, mapping server `keyRef`s through `key_refs`, and
// adds to the counts (added, updated, projects, recipes, pinned, settings,
// settingsChanged).
void merge_bundle(config::Config& c, Bundle b, const std::map<std::string, std::string>& key_refs,
                  const MillisClock& clock, ImportCounts& counts);

}  // namespace corvella::bundle
