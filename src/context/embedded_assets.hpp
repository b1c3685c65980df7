#pragma once
// Lookup of the embedded front-end files by the path a web view asks for.

#include "context/asset_table.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace corvella::context {

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const AssetTable& table) : table_(table) {}

  // The entry under exactly this key ("/index.html"), or null.
  const AssetEntry* find(std::string_view key) const;

  // The entry that answers a request for `request_path` (a URI path; any
  // query or fragment is ignored, percent escapes are decoded). Tried in
  // order: the path itself ("/" and "" mean "/index.html"), the path +
  // ".html", the path + "/index.html", and last "/index.html", so a page
  // address the table does not know still gets the entry page. Fails only
  // when even "/index.html" is missing.
  std::expected<const AssetEntry*, std::string> resolve(std::string_view request_path) const;

  // The decompressed bytes of one entry of this table.
  std::expected<std::string, std::string> read(const AssetEntry& entry) const;

  std::span<const AssetEntry> entries() const { return table_.entries; }
  std::span<const std::string_view> global_script_hashes() const { return table_.global_script_hashes; }

 private:
  AssetTable table_;
};

}  // namespace corvella::context
