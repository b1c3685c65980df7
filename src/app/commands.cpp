#include "app/commands.hpp"

#include "app/initial_launch.hpp"
#include "app/portable.hpp"
#include "app/ready_windows.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace corvella::app {

namespace {

struct ProgramDir {
  std::mutex mu;
  std::optional<std::filesystem::path> dir;
};

ProgramDir& program_dir() {
  static ProgramDir slot;
  return slot;
}

commands::Result on_ui_ready(const commands::Call& call) {
  if (call.window.empty()) return std::unexpected(std::string("ui_ready: the calling window is not known"));
  ui_ready(call.window);
  return nullptr;
}

commands::Result on_take_initial_cwd(const commands::Call&) {
  if (auto launch = take_initial_launch()) return to_json(*launch);
  return nullptr;
}

commands::Result on_self_update_unsupported(const commands::Call&) {
  ProgramDir& slot = program_dir();
  std::optional<std::filesystem::path> dir;
  {
    std::lock_guard lock(slot.mu);
    dir = slot.dir;
  }
  return dir && is_portable_copy(*dir);
}

}  // namespace

void set_program_dir(std::filesystem::path dir) {
  ProgramDir& slot = program_dir();
  std::lock_guard lock(slot.mu);
  slot.dir = std::move(dir);
}

void register_commands(commands::Registry& registry) {
  registry.add("ui_ready", on_ui_ready);
  registry.add("take_initial_cwd", on_take_initial_cwd);
  registry.add("self_update_unsupported", on_self_update_unsupported);
}

}  // namespace corvella::app
