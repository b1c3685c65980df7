/*
 * Binds handlers to rows of the command table, which find_command resolves by name.
 */
#include "commands/registry.hpp"

#include <utility>

namespace corvella::commands {

bool Registry::add(std::string_view name, SyncHandler fn, Run run) {
  const CommandSpec* row = find_command(name);
  if (!row) return false;
  // The map stores only a view as key, and the caller's name may not outlive it.
  handlers_[row->name] = Handler{std::move(fn), run};
  return true;
}

bool Registry::add_async(std::string_view name, AsyncHandler fn, Run run) {
  const CommandSpec* row = find_command(name);
  if (!row) return false;
  // worker and serial are stored as by_mode here.
  handlers_[row->name] = Handler{std::move(fn), run == Run::arrival ? Run::arrival : Run::by_mode};
  return true;
}

const Handler* Registry::find(const CommandSpec& row) const {
  auto it = handlers_.find(row.name);
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace corvella::commands
