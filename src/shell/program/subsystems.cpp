#include "shell/program/subsystems.hpp"

#include "agents/agents.hpp"
#include "bundle/bundle.hpp"
#include "config/commands.hpp"
#include "config/settings_commands.hpp"
#include "config/store.hpp"
#include "coord/agent_socket.hpp"
#include "coord/coord.hpp"
#include "coord/desktop_env.hpp"
#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/requests.hpp"
#include "panes/panes.hpp"
#include "proctable/proctable.hpp"
#include "shell/program/app_link.hpp"
#include "ssh/ssh.hpp"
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

// What the process table sees of the daemon: its panes, its pid and its
// session list, through the program's one link (never opening a new one).
class LinkedDaemonView final : public proctable::DaemonView {
 public:
  explicit LinkedDaemonView(std::shared_ptr<daemon_link::DaemonLink> link) : link_(std::move(link)) {}
  bool is_daemon_session(const std::string& id) const override { return daemon_link::is_daemon_session(id); }
  std::uint32_t daemon_pid() const override { return daemon_link::daemon_pid(); }
  bool connected() const override {
    auto client = link_->current_daemon();
    return client && client->alive();
  }
  boost::asio::awaitable<std::vector<proctable::DaemonSessionInfo>> list_sessions() override {
    std::vector<proctable::DaemonSessionInfo> out;
    auto client = link_->current_daemon();
    if (!client || !client->alive()) co_return out;
    auto sessions = co_await daemon_link::daemon_list(client, link_->options().limits.list);
    for (auto& s : sessions) out.push_back({std::move(s.id), std::move(s.cwd), s.age_secs, s.attached});
    co_return out;
  }

 private:
  std::shared_ptr<daemon_link::DaemonLink> link_;
};

}  // namespace

void wire_subsystems(const SubsystemDeps& deps, SetupContext& setup) {
  app_link::register_commands(deps.registry);
  config::register_commands(deps.registry);
  bundle::register_commands(deps.registry);

  auto panes = panes::make_pane_services(deps.events, config::data_dir(), deps.workers, deps.workers);
  panes->connect.settings = pane_settings;
  panes::register_commands(deps.registry, panes);

  // SSH panes share the session manager and output road of local panes.
  ssh::register_commands(deps.registry, std::make_shared<const ssh::SshPaneDeps>(ssh::default_pane_deps(panes->runtime)));

  // Local panes live in the background daemon when the settings ask for
  // it; when the main window goes, each lets go of its session first.
  auto link = daemon_link::make_daemon_link(panes->runtime);
  daemon_link::connect_panes(panes->connect, link);
  daemon_link::register_commands(deps.registry, link);
  daemon_link::install_settings_hook(link);
  setup.fills.emplace_back("managed-state", [link](SetupContext& ctx) {
    ctx.shell.before_main_destroyed = [link] { link->detach_all(); };
  });
  setup.fills.emplace_back("managed-state", [panes](SetupContext& ctx) {
    ctx.state.add<panes::SessionManager>(panes->runtime.manager);
  });

  // Which agent runs in which pane: the process table behind the pane
  // commands, coordination and the conversation diagnosis.
  auto procs = proctable::make_proc_services(panes->runtime.pids, deps.workers,
                                             {.daemon = std::make_shared<LinkedDaemonView>(link)});
  proctable::register_commands(deps.registry, procs);

  agents::register_commands(deps.registry);
  usage::register_commands(deps.registry);

  // Coordination: its state is registered before the agent socket starts,
  // and the socket reaches the same state the window's commands change.
  auto coord_state = std::make_shared<coord::CoordState>();
  auto coord_env = coord::make_desktop_env(
      {.events = deps.events, .panes = panes->runtime,
       .processes = proctable::pane_process_services(procs), .blocking = deps.workers});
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
