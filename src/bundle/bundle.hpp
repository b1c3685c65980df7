#pragma once
// The settings bundle: one file, sealed with a master password, that
// carries the saved servers, their passwords, SSH key files, trusted host
// keys and (on request) settings, pins, workspaces and recipes from one PC
// to another. An import merges it into what this PC has; nothing is deleted.
//
// Both directions derive a key with Argon2id, which takes time and memory:
// call them from a worker thread, never from the GTK main loop.

#include "commands/registry.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvella::bundle {

struct ExportCounts {
  std::uint32_t servers = 0;
  std::uint32_t secrets = 0;
  std::uint32_t keys = 0;
  std::uint32_t projects = 0;  // workspaces: the page calls them projects
  std::uint32_t recipes = 0;
  std::uint32_t pinned = 0;
  bool settings = false;
  bool operator==(const ExportCounts&) const = default;
};

struct ImportCounts {
  std::uint32_t added = 0;
  std::uint32_t updated = 0;
  std::uint32_t secrets = 0;
  std::uint32_t keys = 0;
  std::uint32_t projects = 0;
  std::uint32_t recipes = 0;
  std::uint32_t pinned = 0;
  bool settings = false;
  std::uint32_t settings_changed = 0;
  bool operator==(const ImportCounts&) const = default;
};

// Gathers the store, the servers' passwords, (with `include_keys`) the key
// files their `keyRef`s name, the known_hosts text and (with
// `include_extras`) the settings without the machine-local keys, the pins,
// workspaces and recipes; seals them and replaces `path` atomically. Reads
// the store without STORE_LOCK and changes nothing else.
std::expected<ExportCounts, std::string> export_bundle_file(const std::string& path,
                                                            std::string_view password, bool include_keys,
                                                            bool include_extras);

// Reads, opens and merges the bundle at `path`: key files into the data
// folder's `keys`, the records into the store file (one read-modify-write
// under STORE_LOCK), the passwords into the credential store and the host
// keys into known_hosts.
std::expected<ImportCounts, std::string> import_bundle_file(const std::string& path,
                                                            std::string_view password);
std::expected<ImportCounts, std::string> import_bundle_bytes(std::string_view bytes,
                                                             std::string_view password);

// Adds the handlers of export_bundle and import_bundle (task commands).
void register_commands(commands::Registry& registry);

}  // namespace corvella::bundle
