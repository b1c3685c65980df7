#include "config/config_record.hpp"

#include "common/json.hpp"
#include "config/settings_io.hpp"

#include <fmt/format.h>

#include <array>

namespace corvella::config {

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

constexpr std::array<std::string_view, 8> kConfigKeys = {"version",  "settings", "folders",    "servers",
                                                         "snippets", "projects", "workspaces", "recipes"};

template <typename T, typename F>
void write_section(std::string& out, std::string_view key, const std::vector<T>& v, bool first, F&& elem) {
  if (!first) out.push_back(',');
  json::write_string(out, key);
  out.append(":[");
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    elem(out, v[i]);
  }
  out.push_back(']');
}

}  // namespace

Read<Config> read_config_toml(const Node& root) {
  Config c;
  c.version = 1;
  auto seen = strict::read_fields(
      root, "struct Config", [](std::string_view k) { return strict::match_key(kConfigKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(c.version, strict::read_u32(v));
          case 1: return assign(c.settings, read_settings_section(v));
          case 2: return assign(c.folders, strict::read_list<Folder>(v, read_folder));
          case 3: return assign(c.servers, strict::read_list<Server>(v, read_server));
          case 4: return assign(c.snippets, strict::read_list<Snippet>(v, read_snippet));
          case 5: return assign(c.projects, strict::read_list<Project>(v, read_project));
          case 6: return assign(c.workspaces, strict::read_list<Workspace>(v, read_workspace));
          default: return assign(c.recipes, strict::read_list<Recipe>(v, read_recipe));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return c;
}

std::expected<std::string, std::string> write_config_toml(const Config& c) {
  toml_write::Writer w;
  w.reserve(8192 + 512 * (c.servers.size() + c.snippets.size() + c.workspaces.size() + c.recipes.size()));
  w.integer("version", c.version);
  if (c.folders.empty()) w.empty_array("folders");
  if (c.servers.empty()) w.empty_array("servers");
  if (c.snippets.empty()) w.empty_array("snippets");
  if (c.projects.empty()) w.empty_array("projects");
  if (c.workspaces.empty()) w.empty_array("workspaces");
  if (c.recipes.empty()) w.empty_array("recipes");
  if (auto r = write_settings_toml(w, c.settings); !r) return std::unexpected(r.error());
  for (const auto& f : c.folders) write_folder_toml(w, f);
  for (const auto& s : c.servers) write_server_toml(w, s);
  for (const auto& s : c.snippets)
    if (auto r = write_snippet_toml(w, s); !r) return std::unexpected(r.error());
  for (const auto& p : c.projects) write_project_toml(w, p);
  for (const auto& ws : c.workspaces) write_workspace_toml(w, ws);
  for (const auto& r : c.recipes) write_recipe_toml(w, r);
  return w.take();
}

void write_folders_json(std::string& out, const std::vector<Folder>& v, bool first) {
  write_section(out, "folders", v, first, write_folder_json);
}
void write_servers_json(std::string& out, const std::vector<Server>& v, bool first) {
  write_section(out, "servers", v, first, write_server_json);
}
void write_snippets_json(std::string& out, const std::vector<Snippet>& v, bool first) {
  write_section(out, "snippets", v, first, write_snippet_json);
}
void write_projects_json(std::string& out, const std::vector<Project>& v, bool first) {
  write_section(out, "projects", v, first, write_project_json);
}
void write_workspaces_json(std::string& out, const std::vector<Workspace>& v, bool first) {
  write_section(out, "workspaces", v, first, write_workspace_json);
}
void write_recipes_json(std::string& out, const std::vector<Recipe>& v, bool first) {
  write_section(out, "recipes", v, first, write_recipe_json);
}

std::string write_load_config_json(const Config& c) {
  std::string out;
  out.reserve(4096 + 400 * (c.servers.size() + c.snippets.size() + c.workspaces.size() + c.recipes.size()));
  fmt::format_to(std::back_inserter(out), "{{\"version\":{},\"settings\":", c.version);
  write_settings_json(out, c.settings);
  write_folders_json(out, c.folders);
  write_servers_json(out, c.servers);
  write_snippets_json(out, c.snippets);
  write_projects_json(out, c.projects);
  write_workspaces_json(out, c.workspaces);
  write_recipes_json(out, c.recipes);
  out.push_back('}');
  return out;
}

}  // namespace corvella::config
