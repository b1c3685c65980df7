#pragma once
// Saving one whole saved list (projects, workspaces, recipes, snippets)
// from the front-end: the page keeps its own copy of each list and sends it
// whole after every change.

#include "commands/registry.hpp"
#include "config/project.hpp"
#include "config/recipe.hpp"
#include "config/snippet.hpp"
#include "config/workspace.hpp"

#include <expected>
#include <string>
#include <vector>

namespace corvella::config {

// Each replaces one list of the store, in the order given, under
// STORE_LOCK, and leaves the version, the settings, the servers and every
// other list as the file holds them. A store that cannot be read or written
// is left as it was, and the reply says why.
std::expected<void, std::string> save_projects(std::vector<Project> projects);
std::expected<void, std::string> save_workspaces(std::vector<Workspace> workspaces);
std::expected<void, std::string> save_recipes(std::vector<Recipe> recipes);
// As the others; entries with an empty id also get a new random UUID, drawn
// under the lock. Non-empty ids stay as given, duplicates included.
std::expected<void, std::string> save_snippets(std::vector<Snippet> snippets);

// Adds the handlers of save_projects, save_workspaces, save_recipes and
// save_snippets. Each write syncs twice, so they run off the GTK main loop,
// on one serial line: two saves of one list end in the order they were sent.
void register_list_commands(commands::Registry& registry);

}  // namespace corvella::config
