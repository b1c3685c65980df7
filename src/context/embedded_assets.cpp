/*
 * Maps a request path to an entry of the embedded table and unpacks its bytes. resolve() reduces
 * the path to a stem, looks up keys built from it and falls back to the entry page; read()
 * bounds-checks an entry before decompressing it. Entry pointers lead into the array behind the
 * table's span, so that array must outlive them.
 */
#include "context/embedded_assets.hpp"

#include "context/brotli.hpp"

#include <fmt/format.h>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <array>

namespace corvella::context {
namespace {

constexpr std::string_view kEntryPage = "/index.html";

// The request path as a key stem: no query or fragment, escapes decoded,
// without leading or trailing slashes. A malformed escape is kept as
// written: it matches no key and the request falls back to the entry page.
std::string path_stem(std::string_view request_path) {
  // Cutting before decoding keeps an escaped "%3F" as part of the path instead of the start of a
  // query.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  const auto encoded = boost::urls::make_pct_string_view(request_path);
  std::string path = encoded ? encoded->decode() : std::string(request_path);
  const auto first = path.find_first_not_of('/');
  if (first == std::string::npos) return {};
  const auto last = path.find_last_not_of('/');
  return path.substr(first, last - first + 1);
}

}  // namespace

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  // The search relies on the table's byte order and yields the first path not below the key, hence
  // the equality test.
  const auto it = std::ranges::lower_bound(table_.entries, key, {}, &AssetEntry::path);
  return it != table_.entries.end() && it->path == key ? &*it : nullptr;
}

std::expected<const AssetEntry*, std::string> EmbeddedAssets::resolve(std::string_view request_path) const {
  const std::string stem = path_stem(request_path);
  if (!stem.empty()) {
    // For "/docs/" the stem is "docs" and the keys are "/docs", "/docs.html" and
    // "/docs/index.html".
    const std::array candidates{"/" + stem, "/" + stem + ".html", "/" + stem + "/index.html"};
    for (const auto& key : candidates) {
      if (const auto* entry = find(key)) return entry;
    }
  }
  if (const auto* entry = find(kEntryPage)) return entry;
  return std::unexpected(
      fmt::format("asset not found: {} (the front-end build has no {})", request_path, kEntryPage));
}

std::expected<std::string, std::string> EmbeddedAssets::read(const AssetEntry& entry) const {
  // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from going
  // below zero. With blob_size 100 and offset 90, at most 10 bytes pass.
  if (entry.offset > table_.blob_size || entry.compressed_size > table_.blob_size - entry.offset) {
    return std::unexpected(fmt::format("asset {} lies outside the embedded data", entry.path));
  }
  auto bytes = brotli_decompress({table_.blob + entry.offset, entry.compressed_size}, entry.size);
  if (!bytes) return std::unexpected(fmt::format("asset {} is damaged: {}", entry.path, bytes.error()));
  return bytes;
}

}  // namespace corvella::context
