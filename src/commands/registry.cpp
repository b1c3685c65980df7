#include "commands/registry.hpp"

#include <utility>

namespace corvella::commands {

bool Registry::add(std::string_view name, SyncHandler fn, Run run) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  handlers_[spec->name] = Handler{std::move(fn), run};
  return true;
}

bool Registry::add_async(std::string_view name, AsyncHandler fn) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  handlers_[spec->name] = Handler{std::move(fn), Run::by_mode};
  return true;
}

const Handler* Registry::find(const CommandSpec& spec) const {
  auto it = handlers_.find(spec.name);
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace corvella::commands
