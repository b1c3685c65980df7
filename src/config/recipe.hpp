#pragma once
// A saved recipe: a template for a set of tabs the front-end opens in one
// go. Kept as data; the front-end builds, checks and runs it.

#include "common/strict_read.hpp"
#include "common/toml_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvella::config {

struct RecipeTab {
  std::string key;
  std::string name;
  std::string place;
  std::string agent;
  std::optional<std::string> startup;
  std::optional<std::string> role;
  std::optional<std::string> lead;
  bool operator==(const RecipeTab&) const = default;
};

struct RecipeTalk {
  std::string a;
  std::string b;
  std::string style;
  std::string topic;
  std::uint32_t max_msgs = 0;
  bool operator==(const RecipeTalk&) const = default;
};

struct Recipe {
  std::string id;
  std::string name;
  double at = 0.0;
  std::string note;
  std::vector<RecipeTab> tabs;
  std::optional<RecipeTalk> talk;
  std::string prompt;
  bool operator==(const Recipe&) const = default;
};

strict::Read<Recipe> read_recipe(const strict::Node& n);
strict::Read<RecipeTab> read_recipe_tab(const strict::Node& n);
strict::Read<RecipeTalk> read_recipe_talk(const strict::Node& n);

void write_recipe_json(std::string& out, const Recipe& r);
void write_recipe_toml(toml_write::Writer& w, const Recipe& r);

}  // namespace corvella::config
