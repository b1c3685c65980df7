/*
 * Folds a bundle into a Config in memory; reading, locking and saving are left to the caller.
 * merge_bundle runs one step per kind of record over the same Config: a matching server, workspace
 * or recipe is overwritten, a matching folder or snippet is left alone, and what has no match is
 * appended, apart from servers under reserved names. Servers have to come before pins, because a
 * pin is accepted only for "local" or a server the Config has by then. Records are moved out of
 * the bundle, which is taken by value for that reason.
 */
#include "bundle/merge.hpp"

#include "bundle/local_keys.hpp"
#include "common/unicode.hpp"
#include "config/secrets.hpp"
#include "config/settings_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace corvella::bundle {

namespace {

void merge_servers(config::Config& c, std::vector<config::Server>& servers,
                   const std::map<std::string, std::string>& key_refs, ImportCounts& counts) {
  for (auto& server : servers) {
    // A server under one of the program's own credential names would
    // share its password with the gateway's token or a peer link's key.
    if (config::is_reserved_account(server.id)) continue;
    if (server.key_ref) {
      // The references in the map were trimmed when the keys were collected, so the lookup must
      // trim too: " id_a " would otherwise miss "id_a". A reference without a placed key stays as
      // it came.
      auto mapped = key_refs.find(std::string(common::trim_white_space(*server.key_ref)));
      if (mapped != key_refs.end()) server.key_ref = mapped->second;
    }
    // A match is replaced whole and in place, so the stored order of servers does not change.
    auto stored = std::find_if(c.servers.begin(), c.servers.end(),
                               [&](const config::Server& s) { return s.id == server.id; });
    if (stored != c.servers.end()) {
      *stored = std::move(server);
      ++counts.updated;
    } else {
      c.servers.push_back(std::move(server));
      ++counts.added;
    }
  }
}

void merge_folders(config::Config& c, std::vector<config::Folder>& folders) {
  for (auto& folder : folders) {
    if (std::none_of(c.folders.begin(), c.folders.end(),
                     [&](const config::Folder& f) { return f.name == folder.name; }))
      c.folders.push_back(std::move(folder));
  }
}

void merge_snippets(config::Config& c, std::vector<config::Snippet>& snippets) {
  for (auto& snippet : snippets) {
    // Content is compared as well as the id, so the same snippet saved under another id is not
    // added twice.
    const bool known = std::any_of(c.snippets.begin(), c.snippets.end(), [&](const config::Snippet& s) {
      return s.id == snippet.id || config::same_snippet_content(s, snippet);
    });
    if (!known) c.snippets.push_back(std::move(snippet));
  }
}

// The stored item a bundle workspace or recipe stands for: same id first,
// else the same folded name.
template <typename Item>
typename std::vector<Item>::iterator find_match(std::vector<Item>& stored, const Item& item) {
  // The whole list is searched by id before a name is compared, so an id match near the end wins
  // over a name match at the front.
  auto by_id = std::find_if(stored.begin(), stored.end(), [&](const Item& s) { return s.id == item.id; });
  if (by_id != stored.end()) return by_id;
  // "My Tools" and "mytools" both fold to "mytools" and so match.
  const std::string folded = fold_name(item.name);
  return std::find_if(stored.begin(), stored.end(),
                      [&](const Item& s) { return fold_name(s.name) == folded; });
}

template <typename Item>
std::string fresh_id(const std::vector<Item>& list, std::string_view prefix, const MillisClock& clock) {
  // The list is checked as it stands now, because an item added a moment ago may carry an id from
  // the same millisecond.
  return new_item_id(prefix, clock(), [&](const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const Item& i) { return i.id == id; });
  });
}

void merge_workspaces(config::Config& c, std::vector<config::Workspace>& workspaces, const MillisClock& clock,
                      ImportCounts& counts) {
  for (auto& ws : workspaces) {
    // After a match by name the two ids can differ. The stored id and chat are copied into the
    // incoming record first, since the assignment overwrites the stored one entirely.
    auto stored = find_match(c.workspaces, ws);
    if (stored != c.workspaces.end()) {
      // The chat belongs to this PC's assistant, so the stored one stays.
      ws.id = stored->id;
      ws.chat_id = stored->chat_id;
      *stored = std::move(ws);
    } else {
      ws.chat_id.clear();
      // A non-empty id is free at this point, as find_match has just found no entry with it.
      if (ws.id.empty()) ws.id = fresh_id(c.workspaces, "ws", clock);
      c.workspaces.push_back(std::move(ws));
    }
    ++counts.projects;
  }
}

void merge_recipes(config::Config& c, std::vector<config::Recipe>& recipes, const MillisClock& clock,
                   ImportCounts& counts) {
  for (auto& recipe : recipes) {
    auto stored = find_match(c.recipes, recipe);
    if (stored != c.recipes.end()) {
      // As with workspaces, a match by name keeps the stored id, not the bundle's.
      recipe.id = stored->id;
      *stored = std::move(recipe);
    } else {
      // The page's built-in recipes have fixed "builtin-" ids; a copy the
      // user changed must not take the place of one.
      if (recipe.id.empty() || recipe.id.starts_with("builtin-"))
        recipe.id = fresh_id(c.recipes, "rc", clock);
      c.recipes.push_back(std::move(recipe));
    }
    ++counts.recipes;
  }
}

void merge_settings(config::Config& c, const boost::json::object& incoming, ImportCounts& counts) {
  // Set even if no key changes: it records that settings were processed, while settings_changed
  // counts the differences.
  counts.settings = true;
  boost::json::value working_value = config::settings_to_json(c.settings);
  if (!working_value.is_object()) return;
  auto& working = working_value.as_object();

  std::vector<const boost::json::key_value_pair*> keys;
  for (const auto& m : incoming) keys.push_back(&m);
  // Each trial below contains the values accepted before it, so a fixed order keeps the result
  // independent of the key order in the bundle.
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });

  for (const auto* m : keys) {
    if (is_bundle_local_key(m->key())) continue;
    // The current settings in JSON form serve as the list of known keys; a key missing there is
    // ignored.
    auto* current = working.if_contains(m->key());
    if (!current) continue;
    // A value the record refuses (wrong type, out of range, or a float
    // too large for its key, which the store file could not hold) is
    // skipped on its own; the other keys still apply.
    boost::json::value trial = working;
    // The value is tried on a copy, so a refused one leaves the working object as it was for the
    // next key.
    trial.as_object()[m->key()] = m->value();
    if (!config::settings_from_json(trial)) continue;
    // Compared before the assignment, while the old value is still there; an equal value is not
    // counted.
    if (*current != m->value()) ++counts.settings_changed;
    *current = m->value();
  }
  if (auto merged = config::settings_from_json(working_value)) c.settings = std::move(*merged);
}

void merge_pins(config::Config& c, const std::vector<std::string>& pins, ImportCounts& counts) {
  auto& pinned = c.settings.pinned_servers;
  for (const auto& id : pins) {
    const bool exists = id == "local" || std::any_of(c.servers.begin(), c.servers.end(),
                                                     [&](const config::Server& s) { return s.id == id; });
    // The list is searched as it grows, so a bundle with "a" twice adds one pin and counts one.
    if (!exists || std::find(pinned.begin(), pinned.end(), id) != pinned.end()) continue;
    pinned.push_back(id);
    ++counts.pinned;
  }
}

}  // namespace

std::uint64_t system_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string fold_name(std::string_view name) {
  // The text is walked by code point because a space such as U+00A0 takes several bytes in UTF-8;
  // next_code_point moves pos past the character, and its bytes are copied unless it is white
  // space.
  const std::string lower = common::to_lower_full(name);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t start = pos;
    const char32_t c = common::next_code_point(lower, pos);
    if (!common::is_white_space(c)) out.append(lower, start, pos - start);
  }
  return out;
}

std::string new_item_id(std::string_view prefix, std::uint64_t millis,
                        const std::function<bool(const std::string&)>& taken) {
  for (std::uint64_t counter = 0;; ++counter) {
    // Prefix "ws" and 255 milliseconds give "ws-ff0", or "ws-ff1" if that is taken.
    std::string id = fmt::format("{}-{:x}{}", prefix, millis, counter);
    if (!taken(id)) return id;
  }
}

void merge_bundle(config::Config& c, Bundle b, const std::map<std::string, std::string>& key_refs,
                  const MillisClock& clock, ImportCounts& counts) {
  merge_servers(c, b.servers, key_refs, counts);
  merge_folders(c, b.folders);
  merge_snippets(c, b.snippets);
  merge_workspaces(c, b.workspaces, clock, counts);
  merge_recipes(c, b.recipes, clock, counts);
  // Pins are merged even when the bundle has no settings; merge_settings skips "pinnedServers" as
  // a local key, so the two steps do not compete.
  if (b.settings) merge_settings(c, *b.settings, counts);
  merge_pins(c, b.pinned, counts);
}

}  // namespace corvella::bundle
