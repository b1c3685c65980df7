/*
 * Carries whole lists from the front-end's JSON arguments into the store file. A handler reads its
 * argument into typed records and passes them to a save function, which names its member of Config
 * by a member pointer and leaves the work to replace_list. An argument that cannot be read is
 * refused before STORE_LOCK is taken, so the store file is then not touched.
 */
#include "config/list_commands.hpp"

#include "common/uuid.hpp"
#include "config/store.hpp"

#include <mutex>

namespace corvella::config {

namespace {

// The one read-modify-write of every list: only `list` of the store changes.
template <class T, class Prepare>
std::expected<void, std::string> replace_list(std::vector<T> Config::*list, std::vector<T> items,
                                              Prepare prepare) {
  // Held from the read to the write, or a change written by another holder in between would be
  // lost under this older copy.
  std::lock_guard lock(STORE_LOCK);
  auto c = read_store_file();
  if (!c) return std::unexpected(c.error());
  // Must come before the move below, which hands the records over to the store copy.
  prepare(items);
  (*c).*list = std::move(items);
  return write_store_file(std::move(*c));
}

// For the lists that are stored exactly as they came.
template <class T>
std::expected<void, std::string> replace_list(std::vector<T> Config::*list, std::vector<T> items) {
  return replace_list(list, std::move(items), [](std::vector<T>&) {});
}

// The argument under `key` read as a list of records; the dispatcher has
// already refused a missing key and a value that is not a list.
template <class T, class Save>
void add_list_command(commands::Registry& registry, std::string_view name, std::string_view key,
                      strict::Read<T> (*read)(const strict::Node&), Save save) {
  // The handler keeps `key` as a view, so it must point to text that outlives the registration, as
  // the literals in register_list_commands do.
  registry.add(
      name,
      [key, read, save](const commands::Call& call) -> commands::Result {
        auto list = strict::read_list<T>(strict::Node::of_json(call.args.value(key)), read);
        if (!list) return std::unexpected(call.args.invalid(key, list.error().text()));
        return commands::null_or(save(std::move(*list)));
      },
      commands::Run::serial);
}

}  // namespace

std::expected<void, std::string> save_projects(std::vector<Project> projects) {
  return replace_list(&Config::projects, std::move(projects));
}

std::expected<void, std::string> save_workspaces(std::vector<Workspace> workspaces) {
  return replace_list(&Config::workspaces, std::move(workspaces));
}

std::expected<void, std::string> save_recipes(std::vector<Recipe> recipes) {
  return replace_list(&Config::recipes, std::move(recipes));
}

std::expected<void, std::string> save_snippets(std::vector<Snippet> snippets) {
  return replace_list(&Config::snippets, std::move(snippets), [](std::vector<Snippet>& list) {
    // Runs on the new list only; ids in the stored list are not compared.
    for (auto& s : list)
      if (s.id.empty()) s.id = common::new_uuid_v4();
  });
}

// T is deduced from the reader, so a reader paired with another record's save function does not
// compile.
void register_list_commands(commands::Registry& registry) {
  add_list_command(registry, "save_projects", "projects", read_project, save_projects);
  add_list_command(registry, "save_workspaces", "workspaces", read_workspace, save_workspaces);
  add_list_command(registry, "save_recipes", "recipes", read_recipe, save_recipes);
  add_list_command(registry, "save_snippets", "snippets", read_snippet, save_snippets);
}

}  // namespace corvella::config
