#pragma once
// The root record of the store file: the settings and every saved list.

#include "common/strict_read.hpp"
#include "config/project.hpp"
#include "config/recipe.hpp"
#include "config/server.hpp"
#include "config/settings.hpp"
#include "config/snippet.hpp"
#include "config/workspace.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace corvella::config {

inline constexpr std::uint32_t kStoreVersion = 4;

struct Config {
  std::uint32_t version = kStoreVersion;
  Settings settings;
  std::vector<Folder> folders;
  std::vector<Server> servers;
  std::vector<Snippet> snippets;
  std::vector<Project> projects;
  std::vector<Workspace> workspaces;
  std::vector<Recipe> recipes;
  bool operator==(const Config&) const = default;
};

// The record of a parsed store document. Unlike the default record (no
// file yet: version 4), an empty document reads as version 1.
strict::Read<Config> read_config_toml(const strict::Node& root);

// The store file's text in its fixed layout; fails with the writer's
// description ("out-of-range value for u64 type", "unsupported null value").
std::expected<std::string, std::string> write_config_toml(const Config& c);

// A store text, the record it spells and where each saved list's records
// lie in it: what a later write copies unchanged records from.
struct ConfigText {
  std::string text;
  Config config;
  // Per list (folders, servers, snippets, projects, workspaces, recipes):
  // the offset where each record's text starts, then where the list ends.
  std::array<std::vector<std::size_t>, 6> bounds;
  // Per list, the records [first, second) that were written anew rather
  // than copied from the earlier text.
  std::array<std::pair<std::size_t, std::size_t>, 6> fresh;
};

// The same text as `write_config_toml`, byte for byte, with each record's
// place. With `before`, the records at the start and at the end of each
// list that equal those of `before` are copied from its text rather than
// written again, so a save that adds, changes or drops one record of a
// long list writes only that one.
std::expected<ConfigText, std::string> write_config_text(Config c, const ConfigText* before);

// Whether the version, the settings and the records `t` wrote anew read
// back from that text as exactly what was written. They may not: a number
// that is not finite is written but reads as absent. Reading costs what
// the fresh part's size does, not the whole store's.
bool fresh_part_reads_back(const ConfigText& t);

// The `load_config` answer: {version, settings, folders, servers, snippets,
// projects, workspaces, recipes}, written in one pass.
std::string write_load_config_json(const Config& c);

// The section writers: each appends `,"key":[...]` (no comma when `first`).
void write_folders_json(std::string& out, const std::vector<Folder>& v, bool first = false);
void write_servers_json(std::string& out, const std::vector<Server>& v, bool first = false);
void write_snippets_json(std::string& out, const std::vector<Snippet>& v, bool first = false);
void write_projects_json(std::string& out, const std::vector<Project>& v, bool first = false);
void write_workspaces_json(std::string& out, const std::vector<Workspace>& v, bool first = false);
void write_recipes_json(std::string& out, const std::vector<Recipe>& v, bool first = false);

}  // namespace corvella::config
