#include "bundle/bundle.hpp"
#include "bundle/container.hpp"
#include "bundle/document.hpp"
#include "bundle/key_collect.hpp"
#include "bundle/local_keys.hpp"
#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "config/secrets.hpp"
#include "config/settings_io.hpp"
#include "config/store.hpp"
#include "ssh/key_path.hpp"
#include "ssh/known_hosts.hpp"

namespace corvella::bundle {

namespace {

constexpr std::string_view kKeyringGetPrefix = "keyring get: ";

// Server id -> password for every server that has one. A server without a
// secret, or whose id cannot name one, travels without it; a credential
// store that cannot answer (absent, locked, prompt dismissed) fails the
// export rather than leave every password behind unnoticed.
std::expected<std::map<std::string, std::string>, std::string> gather_secrets(
    const std::vector<config::Server>& servers) {
  std::map<std::string, std::string> secrets;
  for (const auto& server : servers) {
    // The program's own credentials (gateway token, peer keys) never leave
    // the PC, whatever a server happens to be called.
    if (server.id.empty() || config::is_reserved_account(server.id)) continue;
    auto secret = config::keyring_get(server.id);
    if (!secret) {
      if (secret.error().starts_with(kKeyringGetPrefix)) return std::unexpected(secret.error());
      continue;
    }
    if (*secret) secrets[server.id] = std::move(**secret);
  }
  return secrets;
}

std::optional<std::string> read_known_hosts_text(const std::filesystem::path& file) {
  auto bytes = common::read_whole_file(file, ssh::kKnownHostsMaxBytes);
  if (!bytes || !common::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

void add_extras(const config::Config& store, Bundle& b) {
  auto settings = config::settings_to_json(store.settings);
  if (settings.is_object()) {
    for (std::string_view key : BUNDLE_LOCAL_KEYS) settings.as_object().erase(key);
    b.settings = std::move(settings.as_object());
  }
  b.pinned = store.settings.pinned_servers;
  b.workspaces = store.workspaces;
  b.recipes = store.recipes;
}

}  // namespace

std::expected<ExportCounts, std::string> export_bundle_file(const std::string& path,
                                                            std::string_view password, bool include_keys,
                                                            bool include_extras) {
  if (password.empty()) return std::unexpected(std::string("password must not be empty"));
  auto store = config::read_store_file();
  if (!store) return std::unexpected(store.error());

  Bundle b;
  b.folders = store->folders;
  b.servers = store->servers;
  b.snippets = store->snippets;
  auto secrets = gather_secrets(store->servers);
  if (!secrets) return std::unexpected(secrets.error());
  b.secrets = std::move(*secrets);
  if (include_keys)
    b.keys =
        collect_key_files(store->servers, [](std::string_view ref) { return ssh::resolve_key_path(ref); });
  b.known_hosts = read_known_hosts_text(ssh::known_hosts_path());
  if (include_extras) add_extras(*store, b);

  const std::string plain = write_bundle_json(b);
  // A bundle that our own reader refuses could never be imported (a value
  // JSON cannot carry, say): better no file than a useless one.
  if (auto check = read_bundle_json(plain); !check) return std::unexpected("serialize: " + check.error());

  auto sealed = seal_bundle(plain, password);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto w = common::write_atomic_unique(path, *sealed, 0600); !w) return std::unexpected(w.error());

  return ExportCounts{.servers = static_cast<std::uint32_t>(b.servers.size()),
                      .secrets = static_cast<std::uint32_t>(b.secrets.size()),
                      .keys = static_cast<std::uint32_t>(b.keys.size()),
                      .projects = static_cast<std::uint32_t>(b.workspaces.size()),
                      .recipes = static_cast<std::uint32_t>(b.recipes.size()),
                      .pinned = static_cast<std::uint32_t>(b.pinned.size()),
                      .settings = include_extras};
}

}  // namespace corvella::bundle
