/*
 * Handles the front-end's save of the whole snippet list: the argument is read in full first, and
 * a list with an error is refused before the store is touched.
 */
#include "config/snippet_commands.hpp"

#include "common/uuid.hpp"
#include "config/store.hpp"

#include <mutex>

namespace corvella::config {

std::expected<void, std::string> save_snippets(std::vector<Snippet> snippets) {
  std::lock_guard lock(STORE_LOCK);
  // Everything but the snippets must come from disk, since the write below replaces the whole
  // file.
  auto c = read_store_file();
  if (!c) return std::unexpected(c.error());
  for (auto& s : snippets)
    if (s.id.empty()) s.id = common::new_uuid_v4();
  c->snippets = std::move(snippets);
  return write_store_file(*c);
}

void register_snippet_commands(commands::Registry& registry) {
  registry.add("save_snippets", [](const commands::Call& call) -> commands::Result {
    auto list = strict::read_list<Snippet>(strict::Node::of_json(call.args.value("snippets")), read_snippet);
    if (!list) return std::unexpected(call.args.invalid("snippets", list.error().text()));
    return commands::null_or(save_snippets(std::move(*list)));
  });
}

}  // namespace corvella::config
