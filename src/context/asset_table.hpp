#pragma once
// The constant table of embedded front-end files, as the build generates it
// (see tools/embed_assets). Plain data: entries point into one blob of
// Brotli-compressed bytes that the linker placed in read-only memory.

#include <cstddef>
#include <span>
#include <string_view>

namespace corvella::context {

struct AssetEntry {
  std::string_view path;  // key: "/" + path below the front-end's build folder
  std::size_t offset;     // into AssetTable::blob
  std::size_t compressed_size;
  std::size_t size;  // decompressed
  std::string_view content_type;
  // CSP hash sources of this page's own inline scripts (HTML pages only).
  std::span<const std::string_view> script_hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by path in byte order
  // Hash sources every HTML page gets in its script-src.
  std::span<const std::string_view> global_script_hashes;
  const unsigned char* blob;
  std::size_t blob_size;
};

}  // namespace corvella::context
