#include "shell/program/subsystems.hpp"

#include "agents/agents.hpp"
#include "bundle/bundle.hpp"
#include "config/commands.hpp"
#include "config/settings_commands.hpp"
#include "config/store.hpp"
#include "coord/agent_socket.hpp"
#include "coord/coord.hpp"
#include "coord/desktop_env.hpp"
#include "panes/panes.hpp"
#include "shell/program/app_link.hpp"
#include "usage/usage.hpp"

namespace corvella::shell {
namespace {

// The pane settings come from the store at the moment a pane opens.
std::expected<panes::PaneSettings, std::string> pane_settings() {
  auto store = config::load_store();
  if (!store) return std::unexpected(store.error());
  return panes::PaneSettings{.allow_admin_panes = store->settings.allow_admin_panes,
                             .use_daemon = store->settings.use_daemon};
}

}  // namespace

void wire_subsystems(const SubsystemDeps& deps, SetupContext& setup) {
  app_link::register_commands(deps.registry);
  config::register_commands(deps.registry);
  bundle::register_commands(deps.registry);

  auto panes = panes::make_pane_services(deps.events, config::data_dir(), deps.workers, deps.workers);
  panes->connect.settings = pane_settings;
  panes::register_commands(deps.registry, panes);
  setup.fills.emplace_back("managed-state", [panes](SetupContext& ctx) {
    ctx.state.add<panes::SessionManager>(panes->runtime.manager);
  });

  agents::register_commands(deps.registry);
  usage::register_commands(deps.registry);

  // Coordination: its state is registered before the agent socket starts,
  // and the socket reaches the same state the window's commands change.
  auto coord_state = std::make_shared<coord::CoordState>();
  auto coord_env = coord::make_desktop_env(
      {.events = deps.events, .panes = panes->runtime, .processes = nullptr, .blocking = deps.workers});
  coord::register_commands(deps.registry, coord_state, coord_env);
  setup.fills.emplace_back("managed-state",
                           [coord_state](SetupContext& ctx) { ctx.state.add<coord::CoordState>(coord_state); });
  setup.fills.emplace_back("agent-socket", [coord_state, coord_env, panes, workers = deps.workers](SetupContext&) {
    coord::start_desktop_agent_socket(coord_state, coord_env, workers, panes->runtime.pids);
  });

  // Last step of start-up: the autostart entry follows `useDaemon` (off
  // when the store cannot be read); the daemon itself is not started here.
  setup.fills.emplace_back("daemon-autostart", [](SetupContext&) { config::sync_daemon_autostart_at_startup(); });
}

}  // namespace corvella::shell
