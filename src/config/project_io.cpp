/*
 * Reads and writes folders and projects, as JSON and as TOML. Both readers work alike: read_fields
 * turns a key into its index in a key table, the callback assigns the value by that index, and the
 * returned set of seen indexes then shows whether the required field was there.
 */
#include "config/project.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

#include <array>

namespace corvella::config {

namespace {

using strict::Node;
using strict::assign;
using strict::Read;

constexpr std::array<std::string_view, 1> kFolderKeys = {"name"};
// The order is part of the logic: an index here is the case number in read_project and the bit
// tested in `seen`, so a new key needs its own case.
constexpr std::array<std::string_view, 4> kProjectKeys = {"path", "coord", "budgetUsd", "daemon"};

// A number that write_double refuses becomes null, so that the key before it still gets a value.
void write_float_json(std::string& out, double d) {
  if (!json::write_double(out, d)) out.append("null");
}

}  // namespace

Read<Folder> read_folder(const Node& n) {
  Folder f;
  auto seen = strict::read_fields(
      n, "struct Folder", [](std::string_view k) { return strict::match_key(kFolderKeys, k); },
      [&](std::size_t, const Node& v) { return assign(f.name, strict::read_string(v)); });
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "name"));
  return f;
}

Read<Project> read_project(const Node& n) {
  Project p;
  auto seen = strict::read_fields(
      n, "struct Project", [](std::string_view k) { return strict::match_key(kProjectKeys, k); },
      [&](std::size_t i, const Node& v) -> Read<void> {
        switch (i) {
          case 0: return assign(p.path, strict::read_string(v));
          case 1: return assign(p.coord, strict::read_bool(v));
          case 2: return assign(p.budget_usd, strict::read_f64(v));
          default: return assign(p.daemon, strict::read_bool(v));
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Only the path is required. {"path":"/a"} gives a project with coord and daemon false and a
  // budget of 0.
  if (!seen->test(0)) return std::unexpected(strict::missing_field(n, "path"));
  return p;
}

void write_folder_json(std::string& out, const Folder& f) {
  out.append("{\"name\":");
  json::write_string(out, f.name);
  out.push_back('}');
}

void write_project_json(std::string& out, const Project& p) {
  out.append("{\"path\":");
  json::write_string(out, p.path);
  fmt::format_to(std::back_inserter(out), ",\"coord\":{},\"budgetUsd\":", p.coord);
  write_float_json(out, p.budget_usd);
  // In the format text `{}` takes the value and `}}` is one literal brace, so true gives
  // ,"daemon":true} and closes the object.
  fmt::format_to(std::back_inserter(out), ",\"daemon\":{}}}", p.daemon);
}

void write_folder_toml(toml_write::Writer& w, const Folder& f) {
  w.array_table("folders");
  w.string("name", f.name);
}

// Opens a new [[projects]] entry; the keys written after it belong to that entry until the next
// header.
void write_project_toml(toml_write::Writer& w, const Project& p) {
  w.array_table("projects");
  w.string("path", p.path);
  w.boolean("coord", p.coord);
  w.floating("budgetUsd", p.budget_usd);
  w.boolean("daemon", p.daemon);
}

}  // namespace corvella::config
