#include "bundle/bundle.hpp"
#include "bundle/container.hpp"
#include "bundle/document.hpp"
#include "bundle/key_store.hpp"
#include "bundle/known_hosts_merge.hpp"
#include "bundle/merge.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "config/secrets.hpp"
#include "config/store.hpp"
#include "ssh/known_hosts.hpp"

#include <algorithm>
#include <mutex>

namespace corvella::bundle {

namespace {

// The store's read-modify-write, the only part of an import under the lock.
std::expected<config::Config, std::string> merge_into_store(
    Bundle b, const std::map<std::string, std::string>& key_refs, ImportCounts& counts) {
  std::lock_guard lock(config::STORE_LOCK);
  auto store = config::read_store_file();
  if (!store) return std::unexpected(store.error());
  merge_bundle(*store, std::move(b), key_refs, system_millis, counts);
  if (auto w = config::write_store_file(*store); !w) return std::unexpected(w.error());
  return store;
}

// A password goes only to a server that the merged store has, and never
// under one of the program's own credential names; a refused one is
// skipped without failing the import.
std::uint32_t store_secrets(const std::map<std::string, std::string>& secrets, const config::Config& merged) {
  std::uint32_t stored = 0;
  for (const auto& [id, password] : secrets) {
    if (config::is_reserved_account(id)) continue;
    if (std::none_of(merged.servers.begin(), merged.servers.end(),
                     [&](const config::Server& s) { return s.id == id; }))
      continue;
    if (config::keyring_set(id, password)) ++stored;
  }
  return stored;
}

}  // namespace

std::expected<ImportCounts, std::string> import_bundle_bytes(std::string_view bytes,
                                                             std::string_view password) {
  auto plain = open_bundle(bytes, password);
  if (!plain) return std::unexpected(plain.error());
  auto document = read_bundle_json(*plain);
  if (!document) return std::unexpected("invalid bundle: " + document.error());
  Bundle b = std::move(*document);

  ImportCounts counts;
  auto placed = place_key_files(config::data_dir(), b.keys);
  if (!placed) return std::unexpected(placed.error());
  counts.keys = placed->count;

  auto secrets = std::move(b.secrets);
  auto known_hosts = std::move(b.known_hosts);
  auto merged = merge_into_store(std::move(b), placed->refs, counts);
  if (!merged) return std::unexpected(merged.error());

  counts.secrets = store_secrets(secrets, *merged);
  if (known_hosts)
    if (auto ok = merge_known_hosts(ssh::known_hosts_path(), *known_hosts); !ok)
      return std::unexpected(ok.error());
  return counts;
}

std::expected<ImportCounts, std::string> import_bundle_file(const std::string& path,
                                                            std::string_view password) {
  // A bundle carries settings, lists and a few key files: far below this.
  constexpr std::size_t kBundleMaxBytes = 64u << 20;
  auto bytes = common::read_whole_file(path, kBundleMaxBytes);
  if (!bytes) return std::unexpected(common::file_error("read", path, bytes.error()));
  return import_bundle_bytes(*bytes, password);
}

}  // namespace corvella::bundle
