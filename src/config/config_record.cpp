/*
 * Moves the root record between its forms: parsed TOML in, store TOML out, and one JSON object out
 * for the front end. A save can pass the previous ConfigText, and then unchanged records at both
 * ends of a list are copied from its text by offset, while the middle is written again. The
 * offsets and the range of rewritten records are kept with the new text, so that the next save can
 * copy from it and the read-back check can limit itself to the rewritten part. The six saved lists
 * share one index order, 0 for folders to 5 for recipes, which must match in the writer, the
 * offsets and the check.
 */
#include "config/config_record.hpp"

#include "common/json.hpp"
#include "common/strict_toml.hpp"
#include "config/settings_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace corvella::config {

namespace {

using strict::assign;
using strict::Node;
using strict::Read;

// The position of a key is the case number in read_config_toml, so a key added or moved here needs
// the same change in that switch.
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

// Records whose text may be copied: equal, and with every zero of the same
// sign, since 0.0 and -0.0 compare equal but are spelled apart. A snippet's
// schedule is free-form JSON whose zeros are not looked into, so a
// scheduled snippet is always written again.
bool same_zero(double a, double b) {
  return std::signbit(a) == std::signbit(b);
}

bool same_text(const Folder& a, const Folder& b) {
  return a == b;
}
bool same_text(const Server& a, const Server& b) {
  return a == b;
}
bool same_text(const Snippet& a, const Snippet& b) {
  return !a.schedule && a == b;
}
bool same_text(const Project& a, const Project& b) {
  return a == b && same_zero(a.budget_usd, b.budget_usd);
}
bool same_text(const Recipe& a, const Recipe& b) {
  return a == b && same_zero(a.at, b.at);
}

// The zeros of two layout trees already known to be equal.
bool same_zeros(const WorkspaceNode& a, const WorkspaceNode& b) {
  // Testing only `a` for presence is enough: the trees are equal, so `b` holds the same optional
  // parts and can be dereferenced.
  if (a.agent && !same_zero(a.agent->at, b.agent->at)) return false;
  if (a.ratio && !same_zero(*a.ratio, *b.ratio)) return false;
  if (a.a && !same_zeros(*a.a, *b.a)) return false;
  return !a.b || same_zeros(*a.b, *b.b);
}

bool same_text(const Workspace& a, const Workspace& b) {
  // Equality has to be tested first: it guarantees as many tabs and the same tree shapes on both
  // sides, which the loop and same_zeros rely on.
  if (!(a == b) || !same_zero(a.at, b.at)) return false;
  for (std::size_t i = 0; i < a.tabs.size(); ++i)
    if (!same_zeros(a.tabs[i].layout, b.tabs[i].layout)) return false;
  return true;
}

using Written = std::expected<void, std::string>;

// One saved list, each record by `write`, its records' starts and its end
// noted in `bounds`. With `before`, the longest equal run at each end is
// copied from `before_text`.
template <class T, class Write>
Written write_list(toml_write::Writer& w, Write write, const std::vector<T>& now,
                   std::vector<std::size_t>& bounds, std::pair<std::size_t, std::size_t>& fresh,
                   const std::vector<T>* before, const std::vector<std::size_t>* before_bounds,
                   std::string_view before_text) {
  bounds.clear();
  bounds.reserve(now.size() + 1);
  std::size_t head = 0, tail = 0;
  if (before) {
    const std::size_t common = std::min(now.size(), before->size());
    while (head < common && same_text(now[head], (*before)[head])) ++head;
    // The tail may only use what the head left over, so the two runs never overlap. Going from [A,
    // A] to [A], common is 1 and head takes it, so tail stays 0; without the limit the one record
    // would be counted twice.
    while (tail < common - head &&
           same_text(now[now.size() - 1 - tail], (*before)[before->size() - 1 - tail]))
      ++tail;
  }
  // A run of `count` records of `before` from `first` on, copied at once.
  auto copy_run = [&](std::size_t first, std::size_t count) {
    // Without `before` both runs are empty, and this return comes ahead of the dereference of
    // `before_bounds`, which is null then.
    if (count == 0) return;
    const auto& old = *before_bounds;
    const std::size_t from = old[first];
    const std::size_t shift = w.size();
    // Old offsets are rebased to where the run lands in the new text. With old starts 100 and 150,
    // list end 200 and 130 bytes written so far, the new starts are 130 and 180, and bytes 100 to
    // 200 are copied.
    for (std::size_t i = first; i < first + count; ++i) bounds.push_back(old[i] - from + shift);
    w.verbatim(before_text.substr(from, old[first + count] - from));
  };
  copy_run(0, head);
  // The half-open range of records written anew. From A B C D to A X C D, head is 1 and tail is 2,
  // giving {1, 2}: only X. A pure removal gives an empty range.
  fresh = {head, now.size() - tail};
  for (std::size_t i = head; i < now.size() - tail; ++i) {
    bounds.push_back(w.size());
    // Some record writers return nothing and others can fail; the return type picks the branch at
    // compile time. A failure leaves `bounds` incomplete, so the caller must drop it with the
    // text.
    if constexpr (std::is_void_v<decltype(write(w, now[i]))>)
      write(w, now[i]);
    else if (auto r = write(w, now[i]); !r)
      return r;
  }
  if (before) copy_run(before->size() - tail, tail);
  // The closing offset gives the last record an end, so a list of n records has n + 1 offsets, and
  // an empty list has one.
  bounds.push_back(w.size());
  return {};
}

}  // namespace

Read<Config> read_config_toml(const Node& root) {
  Config c;
  // Set before the fields are read, so that a document without a version key keeps 1 and one with
  // the key overwrites it.
  c.version = 1;
  auto seen = strict::read_fields(
      root, "struct Config", [](std::string_view k) { return strict::match_key(kConfigKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0:
            return assign(c.version, strict::read_u32(v));
          case 1:
            return assign(c.settings, read_settings_section(v));
          case 2:
            return assign(c.folders, strict::read_list<Folder>(v, read_folder));
          case 3:
            return assign(c.servers, strict::read_list<Server>(v, read_server));
          case 4:
            return assign(c.snippets, strict::read_list<Snippet>(v, read_snippet));
          case 5:
            return assign(c.projects, strict::read_list<Project>(v, read_project));
          case 6:
            return assign(c.workspaces, strict::read_list<Workspace>(v, read_workspace));
          default:
            return assign(c.recipes, strict::read_list<Recipe>(v, read_recipe));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return c;
}

namespace {

// Writes the whole store, filling `places` as it goes. `before` may be null; if given, its text,
// record and offsets must belong together, as write_config_text leaves them.
std::expected<std::string, std::string> write_store_text(const Config& c, const ConfigText* before,
                                                         ConfigText& places) {
  toml_write::Writer w;
  w.reserve(before ? before->text.size() + 4096
                   : 8192 + 512 * (c.servers.size() + c.snippets.size() + c.workspaces.size() +
                                   c.recipes.size() + c.projects.size()));
  w.integer("version", c.version);
  // In TOML a key that follows a table header belongs to that table, so the empty arrays are
  // written up here with the root keys. The later pass over an empty list adds no text, only its
  // closing offset.
  if (c.folders.empty()) w.empty_array("folders");
  if (c.servers.empty()) w.empty_array("servers");
  if (c.snippets.empty()) w.empty_array("snippets");
  if (c.projects.empty()) w.empty_array("projects");
  if (c.workspaces.empty()) w.empty_array("workspaces");
  if (c.recipes.empty()) w.empty_array("recipes");
  if (auto r = write_settings_toml(w, c.settings); !r) return std::unexpected(r.error());
  const std::string_view old_text = before ? std::string_view(before->text) : std::string_view();
  // Picks the same list by member pointer and its places by `index`, in the new record as in the
  // old. A wrong index would copy bytes of another list.
  auto list = [&](auto member, std::size_t index, auto write) -> Written {
    const auto* old = before ? &(before->config.*member) : nullptr;
    const auto* old_bounds = before ? &before->bounds[index] : nullptr;
    return write_list(w, write, c.*member, places.bounds[index], places.fresh[index], old, old_bounds,
                      old_text);
  };
  Written r;
  if (r = list(&Config::folders, 0, write_folder_toml); !r) return std::unexpected(r.error());
  if (r = list(&Config::servers, 1, write_server_toml); !r) return std::unexpected(r.error());
  if (r = list(&Config::snippets, 2, write_snippet_toml); !r) return std::unexpected(r.error());
  if (r = list(&Config::projects, 3, write_project_toml); !r) return std::unexpected(r.error());
  if (r = list(&Config::workspaces, 4, write_workspace_toml); !r) return std::unexpected(r.error());
  if (r = list(&Config::recipes, 5, write_recipe_toml); !r) return std::unexpected(r.error());
  return w.take();
}

}  // namespace

std::expected<std::string, std::string> write_config_toml(const Config& c) {
  ConfigText places;
  return write_store_text(c, nullptr, places);
}

std::expected<ConfigText, std::string> write_config_text(Config c, const ConfigText* before) {
  ConfigText out;
  auto text = write_store_text(c, before, out);
  if (!text) return std::unexpected(std::move(text.error()));
  out.text = std::move(*text);
  // The record is moved only after the text has been written from it. It is kept beside the text
  // because the next save compares against it to find what can be copied.
  out.config = std::move(c);
  return out;
}

// Builds a small record of the version, the settings and the rewritten ranges, writes it from
// scratch, parses that and compares. With one server changed at index 57 of 200, the part holds
// just that server. Copied records are left out, and a failure to write or parse counts as not
// reading back.
bool fresh_part_reads_back(const ConfigText& t) {
  const Config& c = t.config;
  Config part;
  part.version = c.version;
  part.settings = c.settings;
  auto take = [&](auto member, std::size_t index) {
    const auto& all = c.*member;
    const auto [first, end] = t.fresh[index];
    (part.*member)
        .assign(all.begin() + static_cast<std::ptrdiff_t>(first),
                all.begin() + static_cast<std::ptrdiff_t>(end));
  };
  take(&Config::folders, 0);
  take(&Config::servers, 1);
  take(&Config::snippets, 2);
  take(&Config::projects, 3);
  take(&Config::workspaces, 4);
  take(&Config::recipes, 5);
  auto text = write_config_toml(part);
  if (!text) return false;
  auto doc = strict::TomlDocument::parse(*text);
  if (!doc) return false;
  auto back = read_config_toml(doc->root());
  return back && *back == part;
}

// Like its siblings below, it puts a comma in front unless `first` is set, so it can follow a
// member already written or open an object.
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
  // The doubled brace is fmt's escape for a single one. Version and settings come first, so each
  // list section after them can start with its comma.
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
