#pragma once
// Two small records of the store file: a server folder (a named group of
// saved servers) and a project (a folder on this PC with per-folder switches).

#include "common/strict_read.hpp"
#include "common/toml_write.hpp"

#include <string>

namespace corvella::config {

struct Folder {
  std::string name;
  bool operator==(const Folder&) const = default;
};

struct Project {
  std::string path;
  bool coord = false;
  double budget_usd = 0.0;
  bool daemon = false;
  bool operator==(const Project&) const = default;
};

strict::Read<Folder> read_folder(const strict::Node& n);
strict::Read<Project> read_project(const strict::Node& n);

void write_folder_json(std::string& out, const Folder& f);
void write_project_json(std::string& out, const Project& p);

void write_folder_toml(toml_write::Writer& w, const Folder& f);
void write_project_toml(toml_write::Writer& w, const Project& p);

}  // namespace corvella::config
