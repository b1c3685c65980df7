// Listing the hosts of ~/.ssh/config against the saved servers, and adding
// them as saved servers under the store lock.

#include "ssh/ssh_config_import.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "config/store.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace corvella::ssh {

namespace fs = std::filesystem;

namespace {

// Turns the hosts of an SSH client config into saved servers, or into JSON for the page.
// list_ssh_config parses the config, then compares each host with the store to mark saved ones and
// note unresolved jumps. import_ssh_config starts from that same listing, reads the store again
// under the lock and appends servers in listing order, so a host can jump through one added just
// before it. ssh_config_hosts_json works from a finished listing alone and touches neither files
// nor store.
constexpr std::string_view kImportFolder = "SSH config";
// A configuration file is a few kilobytes; anything this big is not one.
constexpr std::size_t kConfigFileMaxBytes = 4u << 20;

// The listing's jump note and the import's jump lookup share this test, so both agree on what a
// ProxyJump can name. Servers of other kinds don't match, even with an equal name.
bool names_ssh_server(const config::Server& s, std::string_view text) {
  return s.kind == "ssh" && (s.name == text || s.host == text);
}

}  // namespace

SshConfigFiles real_config_files() {
  SshConfigFiles files;
  files.read_text = [](const fs::path& p) -> std::optional<std::string> {
    auto text = common::read_whole_file(p, kConfigFileMaxBytes);
    // Either failure gives nothing, which the reader reports as an "unreadable" Include note and
    // reads on.
    if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
  };
  files.list_files = [](const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the list is then
    // empty, or holds what was found before the error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // Has its own error code, so an entry whose type can't be read is skipped without ending the
      // loop through `ec`.
      std::error_code type_ec;
      if (it->is_regular_file(type_ec)) out.push_back(it->path());
    }
    return out;
  };
  return files;
}

SshConfigEnv current_ssh_config_env() {
  return {platform::home_dir(), platform::login_name(), real_config_files()};
}

std::expected<SshConfigRead, std::string> list_ssh_config(const SshConfigEnv& env) {
  const fs::path path = env.home / ".ssh" / "config";
  std::error_code ec;
  if (!fs::exists(path, ec)) return SshConfigRead{};
  // The main file is read from disk here; only its Includes go through env.files.
  auto text = common::read_whole_file(path, kConfigFileMaxBytes);
  if (!text) return std::unexpected("read config: " + common::os_error(text.error()));
  if (!common::is_valid_utf8(*text)) return std::unexpected(std::string("read config: not valid UTF-8"));
  auto store = config::read_store_file();
  if (!store) return std::unexpected(store.error());

  auto read = read_ssh_config(path, *text, env.home, env.files);
  if (!read.refusal.empty()) return std::unexpected("read config: " + read.refusal);
  auto& hosts = read.hosts;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    auto& h = hosts[i];
    // Compares names only, whatever the server's kind, as the import does when it skips a host.
    h.saved = std::any_of(store->servers.begin(), store->servers.end(),
                          [&](const config::Server& s) { return s.name == h.alias; });
    if (!h.jump) continue;
    const bool saved = std::any_of(store->servers.begin(), store->servers.end(),
                                   [&](const config::Server& s) { return names_ssh_server(s, *h.jump); });
    // Only hosts before this one count, because the import resolves jumps in the same order. If
    // `a` at index 0 jumps to `b` at index 1, the range is empty and `a` gets the note; with `b`
    // listed first it gets none.
    const bool earlier = std::any_of(hosts.begin(), hosts.begin() + static_cast<std::ptrdiff_t>(i),
                                     [&](const SshConfigHost& o) { return o.alias == *h.jump; });
    if (!saved && !earlier) h.notes.push_back({"jump", *h.jump, h.jump_file, h.jump_line});
  }
  return read;
}

std::expected<std::size_t, std::string> import_ssh_config(
    const SshConfigEnv& env, const std::optional<std::vector<std::string>>& aliases) {
  auto listed = list_ssh_config(env);
  if (!listed) return std::unexpected(listed.error());
  const auto& hosts = listed->hosts;
  // Held until return, so the read, the additions and the write are one step for others who take
  // this lock. The store is read afresh because the listing's `saved` marks were made before the
  // lock.
  std::lock_guard lock(config::STORE_LOCK);
  auto store = config::read_store_file();
  if (!store) return std::unexpected(store.error());
  std::size_t added = 0;
  for (const auto& h : hosts) {
    if (aliases && std::find(aliases->begin(), aliases->end(), h.alias) == aliases->end()) continue;
    if (std::any_of(store->servers.begin(), store->servers.end(),
                    [&](const config::Server& s) { return s.name == h.alias; }))
      continue;
    config::Server s;
    s.id = common::new_uuid_v4();
    s.kind = "ssh";
    s.name = h.alias;
    s.folder = std::string(kImportFolder);
    s.apply_dral_preset = true;
    s.host = h.host;
    s.port = h.port;
    s.user = h.user.empty() ? env.login : h.user;
    // Without an IdentityFile the server uses the agent and key_ref stays empty.
    s.auth = h.key ? "key" : "agent";
    s.key_ref = h.key;
    if (h.jump) {
      // Searches before this host is appended, so it can't find itself, while hosts added earlier
      // in the loop are found. The first match wins and its id is stored; with no match the server
      // is added without a jump.
      auto jump = std::find_if(store->servers.begin(), store->servers.end(),
                               [&](const config::Server& o) { return names_ssh_server(o, *h.jump); });
      if (jump != store->servers.end()) s.jump = jump->id;
    }
    store->servers.push_back(std::move(s));
    ++added;
  }
  // With nothing new the store file is not rewritten.
  if (added == 0) return added;
  config::ensure_server_folders(*store);
  if (auto written = config::write_store_file(*store); !written) return std::unexpected(written.error());
  return added;
}

namespace {
void write_string_or_null(std::string& out, const std::optional<std::string>& v) {
  if (v)
    corvella::json::write_string(out, *v);
  else
    out += "null";
}

void write_note(std::string& out, const SshConfigNote& n) {
  out += "{\"kind\":";
  corvella::json::write_string(out, n.kind);
  out += ",\"detail\":";
  corvella::json::write_string(out, n.detail);
  out += ",\"file\":";
  corvella::json::write_string(out, n.file);
  out += fmt::format(",\"line\":{}}}", n.line);
}
}  // namespace

std::string ssh_config_hosts_json(const SshConfigRead& listing) {
  std::string out = "{\"hosts\":[";
  bool first = true;
  for (const auto& h : listing.hosts) {
    if (!first) out += ',';
    first = false;
    out += "{\"alias\":";
    corvella::json::write_string(out, h.alias);
    out += ",\"host\":";
    corvella::json::write_string(out, h.host);
    out += ",\"user\":";
    corvella::json::write_string(out, h.user);
    out += fmt::format(",\"port\":{},\"key\":", h.port);
    write_string_or_null(out, h.key);
    out += ",\"jump\":";
    write_string_or_null(out, h.jump);
    out += h.saved ? ",\"saved\":true,\"notes\":[" : ",\"saved\":false,\"notes\":[";
    for (std::size_t i = 0; i < h.notes.size(); ++i) {
      if (i) out += ',';
      write_note(out, h.notes[i]);
    }
    out += "],\"blocks\":[";
    // Each number is a position in the outer "blocks" array, so that array must keep the order of
    // listing.blocks with no entry dropped. Blocks 0 and 2 with three more uncounted by name give
    // `[0,2],"moreBlocks":3`.
    for (std::size_t i = 0; i < h.blocks.size(); ++i) out += fmt::format("{}{}", i ? "," : "", h.blocks[i]);
    out += fmt::format("],\"moreBlocks\":{}}}", h.more_blocks);
  }
  out += "],\"blocks\":[";
  for (std::size_t i = 0; i < listing.blocks.size(); ++i) {
    if (i) out += ',';
    write_note(out, listing.blocks[i]);
  }
  out += "]}";
  return out;
}

}  // namespace corvella::ssh
