#pragma once
// Saving the whole snippet list from the front-end.

#include "commands/registry.hpp"
#include "config/snippet.hpp"

#include <expected>
#include <string>
#include <vector>

namespace corvella::config {

// Replaces the stored snippets with `snippets`, in order, under STORE_LOCK.
// Entries with an empty id get a new random UUID; others keep theirs as
// given. A store that cannot be read or written is left as it was.
std::expected<void, std::string> save_snippets(std::vector<Snippet> snippets);

// Adds the handler of save_snippets.
void register_snippet_commands(commands::Registry& registry);

}  // namespace corvella::config
