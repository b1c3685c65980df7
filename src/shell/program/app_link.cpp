/*
 * Forwards the shell's launch, readiness and command registration calls to the app code. The
 * program's own command line and that of a later start go through the same parser; the first
 * result is stored, the second returned as JSON.
 */
#include "shell/program/app_link.hpp"

#include "app/commands.hpp"
#include "app/initial_launch.hpp"
#include "app/launch_args.hpp"
#include "app/ready_windows.hpp"
#include "common/json.hpp"
#include "platform/program_path.hpp"

namespace corvella::shell::app_link {

void keep_initial_launch(const std::vector<std::string>& argv) {
  app::set_initial_launch(app::parse_launch_args(argv));
}

std::optional<boost::json::value> open_cwd_payload(const std::vector<std::string>& argv) {
  auto launch = app::parse_launch_args(argv);
  if (!launch) return std::nullopt;
  return app::to_json(*launch);
}

bool window_ready(std::string_view label) {
  return app::is_window_ready(label);
}

void register_commands(commands::Registry& registry) {
  // The portable-copy check looks beside the program file.
  if (auto program = platform::program_path()) app::set_program(*program);
  // Registration goes ahead even when the program's path could not be found; only set_program is
  // skipped then.
  app::register_commands(registry);
}

}  // namespace corvella::shell::app_link
