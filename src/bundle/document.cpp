/*
 * Writes a Bundle as compact JSON text and reads it back strictly. Writing appends member after
 * member to one string. Reading goes in two steps: the text becomes a JSON tree, then the tree is
 * walked through strict nodes into the record, and a failure in either step returns a message
 * instead of a partly filled record. The key table, the switch in read_bundle and the writer cover
 * the same members, so a new member needs a change in each of them.
 */
#include "bundle/document.hpp"

#include "common/json.hpp"
#include "common/json_locate.hpp"
#include "common/strict_json.hpp"
#include "config/config_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvella::bundle {

namespace {

using strict::assign;
using strict::Node;
using strict::Read;

// The position of a name here is its case number in read_bundle, and the first kRequiredBundleKeys
// names are the ones that must be present. Moving a name without its case would read a value into
// the wrong member. `recipes`, the last name, is handled by `default`, so a name added after it
// needs `recipes` to get its own case.
constexpr std::array<std::string_view, 11> kBundleKeys = {"version", "folders",    "servers",     "snippets",
                                                          "secrets", "keys",       "known_hosts", "settings",
                                                          "pinned",  "workspaces", "recipes"};
constexpr std::size_t kRequiredBundleKeys = 6;
constexpr std::array<std::string_view, 3> kKeyFileKeys = {"refs", "name", "data_b64"};

void write_string_list(std::string& out, const std::vector<std::string>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(out, v[i]);
  }
  out.push_back(']');
}

// `seen` tells by index which names of kKeyFileKeys occurred. It is checked after the members are
// read, so a failed read is reported ahead of a missing member; of several missing ones, the first
// in table order is named.
Read<KeyFile> read_keyfile(const Node& n) {
  KeyFile k;
  auto seen = strict::read_fields(
      n, "struct KeyFile", [](std::string_view key) { return strict::match_key(kKeyFileKeys, key); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0:
            return assign(k.refs, strict::read_string_list(v));
          case 1:
            return assign(k.name, strict::read_string(v));
          default:
            return assign(k.data_b64, strict::read_string(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  for (std::size_t i = 0; i < kKeyFileKeys.size(); ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kKeyFileKeys[i]));
  return k;
}

// Null gives an empty optional, the same as a missing member; an empty object stays a settings
// object.
Read<std::optional<boost::json::object>> read_settings_member(const Node& n) {
  if (n.type() == strict::Type::null) return std::nullopt;
  if (n.type() != strict::Type::table) return std::unexpected(strict::invalid_type(n, "a map"));
  return n.to_json().as_object();
}

Read<Bundle> read_bundle(const Node& n) {
  Bundle b;
  auto seen = strict::read_fields(
      n, "struct Bundle", [](std::string_view key) { return strict::match_key(kBundleKeys, key); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0:
            return assign(b.version, strict::read_u32(v));
          case 1:
            return assign(b.folders, strict::read_list<config::Folder>(v, config::read_folder));
          case 2:
            return assign(b.servers, strict::read_list<config::Server>(v, config::read_server));
          case 3:
            return assign(b.snippets, strict::read_list<config::Snippet>(v, config::read_snippet));
          case 4:
            return assign(b.secrets, strict::read_string_map(v));
          case 5:
            return assign(b.keys, read_keyfile_json(v));
          case 6:
            return assign(b.known_hosts, strict::read_opt_string(v));
          case 7:
            return assign(b.settings, read_settings_member(v));
          case 8:
            return assign(b.pinned, strict::read_string_list(v));
          case 9:
            return assign(b.workspaces, strict::read_list<config::Workspace>(v, config::read_workspace));
          default:
            return assign(b.recipes, strict::read_list<config::Recipe>(v, config::read_recipe));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Checks `version` to `keys`. Without their members, `known_hosts` and `settings` stay unset,
  // and `pinned`, `workspaces` and `recipes` stay empty lists.
  for (std::size_t i = 0; i < kRequiredBundleKeys; ++i)
    if (!seen->test(i)) return std::unexpected(strict::missing_field(n, kBundleKeys[i]));
  return b;
}

}  // namespace

void write_keyfiles_json(std::string& out, const std::vector<KeyFile>& keys) {
  out.append(",\"keys\":[");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out.push_back(',');
    out.append("{\"refs\":");
    write_string_list(out, keys[i].refs);
    out.append(",\"name\":");
    json::write_string(out, keys[i].name);
    out.append(",\"data_b64\":");
    json::write_string(out, keys[i].data_b64);
    out.push_back('}');
  }
  out.push_back(']');
}

void write_bundle_settings_json(std::string& out, const std::optional<boost::json::object>& settings) {
  out.append(",\"settings\":");
  if (!settings) {
    out.append("null");
    return;
  }
  // Pointers are sorted, so the settings themselves are neither copied nor reordered, and the text
  // does not depend on the order in which the members were stored. The order is by bytes: `Zoom`
  // comes before `alpha`.
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(settings->size());
  for (const auto& m : *settings) members.push_back(&m);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  out.push_back('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out.push_back(',');
    json::write_string(out, members[i]->key());
    out.push_back(':');
    json::write(out, members[i]->value());
  }
  out.push_back('}');
}

// `version` has to come first, because the members appended after it bring their own leading
// comma.
std::string write_bundle_json(const Bundle& b) {
  std::string out = fmt::format("{{\"version\":{}", b.version);
  config::write_folders_json(out, b.folders);
  config::write_servers_json(out, b.servers);
  config::write_snippets_json(out, b.snippets);
  out.append(",\"secrets\":{");
  bool first = true;
  // The map yields its ids in ascending order, so equal secrets give equal text.
  for (const auto& [id, password] : b.secrets) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, id);
    out.push_back(':');
    json::write_string(out, password);
  }
  out.push_back('}');
  write_keyfiles_json(out, b.keys);
  out.append(",\"known_hosts\":");
  if (b.known_hosts)
    json::write_string(out, *b.known_hosts);
  else
    out.append("null");
  write_bundle_settings_json(out, b.settings);
  out.append(",\"pinned\":");
  write_string_list(out, b.pinned);
  config::write_workspaces_json(out, b.workspaces);
  config::write_recipes_json(out, b.recipes);
  out.push_back('}');
  return out;
}

Read<std::vector<KeyFile>> read_keyfile_json(const Node& value) {
  return strict::read_list<KeyFile>(value, read_keyfile);
}

std::expected<Bundle, std::string> read_bundle_json(std::string_view text) {
  // An error at this step carries an offset into the text, which is turned into line and column
  // here.
  auto doc = strict::parse_json_unique_keys_at(text);
  if (!doc) {
    const auto at = strict::position_in_text(text, doc.error().offset);
    return std::unexpected(fmt::format("{} at line {}, column {}", doc.error().message, at.line, at.column));
  }
  auto bundle = read_bundle(Node::of_json(*doc));
  if (!bundle) {
    strict::ReadError error = std::move(bundle.error());
    // An error from the record step carries a path in the tree, not a place in the text, so the
    // value is looked up in the text again. When it is not found, the error keeps the position it
    // had.
    if (const auto offset = strict::find_json_value(text, error.path))
      error.position = strict::position_in_text(text, *offset);
    return std::unexpected(error.text());
  }
  return std::move(*bundle);
}

}  // namespace corvella::bundle
