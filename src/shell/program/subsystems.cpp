#include "shell/program/subsystems.hpp"

#include "agents/agents.hpp"
#include "agents/remote/commands.hpp"
#include "app/telemetry_commands.hpp"
#include "assistant/assistant.hpp"
#include "bundle/bundle.hpp"
#include "common/set_aside.hpp"
#include "config/commands.hpp"
#include "config/settings_commands.hpp"
#include "config/store.hpp"
#include "context/app_config.hpp"
#include "coord/agent_socket.hpp"
#include "coord/coord.hpp"
#include "coord/desktop_env.hpp"
#include "daemon_link/client.hpp"
#include "daemon_link/daemon_link.hpp"
#include "daemon_link/requests.hpp"
#include "gateway/gateway.hpp"
#include "git/git.hpp"
#include "panes/panes.hpp"
#include "peer/owed_work.hpp"
#include "peer/peer.hpp"
#include "peer/remote/requests.hpp"
#include "peer/transport/lan_server.hpp"
#include "peer/transport/supervisor.hpp"
#include "proctable/proctable.hpp"
#include "shell/clipboard_image.hpp"
#include "shell/program/app_link.hpp"
#include "ssh/exec.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/ssh.hpp"
#include "transfer/transfer.hpp"
#include "usage/remote/commands.hpp"
#include "usage/usage.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>

namespace corvella::shell {
namespace {

// How long the program's end waits for a stop that needs the pool; one
// that takes longer is left to the pool's own end.
constexpr std::chrono::seconds kStopWait{5};

// Runs `task` on the pool and waits for it, within kStopWait.
void run_on_pool(const boost::asio::any_io_executor& pool, boost::asio::awaitable<void> task) {
  auto done = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
  done.wait_for(kStopWait);
}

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
  app::telemetry::register_commands(deps.registry, deps.telemetry);
  config::register_commands(deps.registry);
  bundle::register_commands(deps.registry);

  auto panes = panes::make_pane_services(deps.events, config::data_dir(), deps.workers, deps.workers);
  panes->connect.settings = pane_settings;
  panes::register_commands(deps.registry, panes);

  // SSH panes share the session manager and output road of local panes;
  // the SFTP browser's sessions live in their own table.
  auto sftp_manager = std::make_shared<ssh::SftpManager>();
  auto sftp_deps = ssh::default_sftp_deps(deps.events, deps.workers, deps.workers);
  sftp_deps.clipboard_image = [] { return read_clipboard_image(); };
  ssh::register_commands(deps.registry, std::make_shared<const ssh::SshPaneDeps>(ssh::default_pane_deps(panes->runtime)),
                         std::make_shared<const ssh::SftpDeps>(std::move(sftp_deps)), sftp_manager);
  setup.fills.emplace_back("managed-state", [sftp_manager](SetupContext& ctx) {
    ctx.state.add<ssh::SftpManager>(sftp_manager);
  });
  deps.teardown.add(TeardownStage::sftp, "sftp-sessions", [sftp_manager] { sftp_manager->stop_all(); });
  deps.teardown.add(TeardownStage::ssh, "pane-connections", [] { ssh::stop_live_connections(); });

  // File transfers between panes' computers, planned and then run as jobs.
  const auto transfers = std::make_shared<const transfer::TransferCommandDeps>(
      transfer::default_transfer_command_deps(deps.events, deps.workers, deps.workers));
  // Their prepared jobs are the assistant's, numbered with its other ids.
  auto assistant_state = std::make_shared<assistant::AssistantState>(deps.workers);
  transfer::register_commands(deps.registry, transfers,
                              std::shared_ptr<transfer::TransferJobs>(assistant_state, &assistant_state->transfers));

  // Local panes live in the background daemon when the settings ask for
  // it; when the main window goes, each lets go of its session first, and
  // the link's writer ends while the workers still run.
  auto link = daemon_link::make_daemon_link(panes->runtime);
  daemon_link::connect_panes(panes->connect, link);
  daemon_link::register_commands(deps.registry, link);
  daemon_link::install_settings_hook(link);
  setup.fills.emplace_back("managed-state", [link](SetupContext& ctx) {
    ctx.shell.before_main_destroyed = [link] {
      link->detach_all();
      link->finish();
    };
  });
  deps.teardown.add(TeardownStage::daemon_link, "daemon-link", [link] { link->stop(); });
  setup.fills.emplace_back("managed-state", [panes](SetupContext& ctx) {
    ctx.state.add<panes::SessionManager>(panes->runtime.manager);
  });
  // Each pane's input task holds the manager, which holds the task's
  // sender: let go here, or the pool's own end would free them inside out.
  deps.teardown.add(TeardownStage::holders, "pane-inputs",
                    [manager = panes->runtime.manager] { manager->release_inputs(); });

  // Which agent runs in which pane: the process table behind the pane
  // commands, coordination and the conversation diagnosis.
  auto procs = proctable::make_proc_services(panes->runtime.pids, deps.workers,
                                             {.daemon = std::make_shared<LinkedDaemonView>(link)});
  proctable::register_commands(deps.registry, procs);

  agents::register_commands(deps.registry);
  // The agents' stores on saved servers, over a pane's connection first.
  agents::remote::register_commands(
      deps.registry, std::make_shared<const agents::remote::RemoteAgentsDeps>(agents::remote::RemoteAgentsDeps{
                         .reach = ssh::default_server_reach(deps.workers, deps.workers)}));
  usage::register_commands(deps.registry);
  // Usage on saved servers, read over SFTP from a pane's connection or one
  // of the commands' own.
  usage::remote::register_commands(
      deps.registry, std::make_shared<const usage::remote::RemoteUsageDeps>(usage::remote::RemoteUsageDeps{
                         .reach = ssh::default_server_reach(deps.workers, deps.workers)}));
  git::register_commands(
      deps.registry, std::make_shared<const git::GitDeps>(git::default_git_deps(deps.workers, deps.workers)));

  // Coordination: its state is registered before the agent socket starts,
  // and the socket reaches the same state the window's commands change.
  auto coord_state = std::make_shared<coord::CoordState>();
  // Filled once the peer links run: requests for panes of linked PCs go there.
  auto peer_road = std::make_shared<coord::PeerRoadSlot>();
  auto coord_env = coord::make_desktop_env(
      {.events = deps.events,
       .panes = panes->runtime,
       .processes = proctable::pane_process_services(procs),
       .blocking = deps.workers,
       .home = {},
       .updater = deps.updater,
       // Send and fetch share the engine (and its context) of the transfer commands.
       .transfer = std::shared_ptr<const transfer::TransferContext>(transfers, &transfers->ctx),
       .peers = peer_road});
  coord::register_commands(deps.registry, coord_state, coord_env);
  setup.fills.emplace_back(
      "managed-state", [coord_state](SetupContext& ctx) { ctx.state.add<coord::CoordState>(coord_state); });
  // The local HTTP gateway drives the same coordination state; it never
  // listens until the window configures it.
  auto gateway_app = std::make_shared<gateway::GatewayApp>(
      gateway::GatewayApp{.state = std::make_shared<gateway::GatewayState>(deps.workers),
                          .coord = coord_state,
                          .env = coord_env,
                          .io = deps.workers,
                          .blocking = deps.workers,
                          .limits = {},
                          .count_feature = [telemetry = deps.telemetry](std::string_view name) {
                            telemetry->count_feature(name);
                          }});
  gateway::register_commands(deps.registry, gateway_app);
  setup.fills.emplace_back("managed-state", [state = gateway_app->state](SetupContext& ctx) {
    ctx.state.add<gateway::GatewayState>(state);
  });
  deps.teardown.add(TeardownStage::listeners, "gateway", [gateway_app, workers = deps.workers] {
    run_on_pool(workers, gateway::gateway_stop(gateway_app));
  });
  auto agent_socket = std::make_shared<std::shared_ptr<coord::AgentSocketListener>>();
  setup.fills.emplace_back("agent-socket", [coord_state, coord_env, panes, agent_socket,
                                            workers = deps.workers](SetupContext&) {
    *agent_socket = coord::start_desktop_agent_socket(coord_state, coord_env, workers, panes->runtime.pids);
  });
  deps.teardown.add(TeardownStage::listeners, "agent-socket", [agent_socket] {
    if (*agent_socket) (*agent_socket)->stop();
  });

  // The links to other PCs: their state is made after the coordination
  // state is registered, and a join link on the command line is only kept
  // until the page asks for it (no page listens yet).
  peer::register_commands(deps.registry);
  // A store file set aside is named to the person: an open window is told
  // to ask, and a window that opens later asks at its start.
  common::on_set_aside(
      [events = &deps.events] { events->emit("store-set-aside", boost::json::value(boost::json::object{})); });
  auto peer_state = std::make_shared<std::shared_ptr<peer::PeerState>>();
  auto lan_server = peer::LanServer::create(deps.workers);
  setup.fills.emplace_back("peers", [coord_state, coord_env, peer_road, peer_state, lan_server, events = &deps.events,
                                     workers = deps.workers, version = deps.version,
                                     owed_every = deps.owed_pass_every](SetupContext& ctx) {
    peer::SupervisorSettings roads;
    roads.servers = {ssh::default_server_reach(workers, workers),
                     std::make_shared<peer::OwedCleanups>(config::data_dir() / "peers-cleanup.json")};
    auto leaves = std::make_shared<peer::OwedLeaves>(config::data_dir() / "peers-leave.json");
    // Server work that ended links still owe comes first.
    boost::asio::co_spawn(workers, peer::retry_owed_work(workers, leaves, roads.servers, owed_every), boost::asio::detached);
    // Taken before the supervisor takes the settings over.
    auto servers = std::make_shared<const peer::MailboxServers>(roads.servers);
    *peer_state = peer::start_peer_links(
        {.events = events,
         .coord = coord_state,
         .io = workers,
         .blocking = workers,
         .peers_file = config::data_dir() / "peers.json",
         .supervisor = peer::make_link_supervisor(std::move(roads)),
         .lan_listen = [lan_server](std::shared_ptr<peer::PeerState> state) { return lan_server->listen(state); },
         .handle_request =
             [coord_env](std::shared_ptr<peer::PeerState> state, std::string link, peer::Letter letter) {
               return peer::handle_peer_request(std::move(state), coord_env, std::move(link), std::move(letter));
             },
         .version = version,
         .servers = std::move(servers),
         .leaves = std::move(leaves)});
    ctx.state.add<peer::PeerState>(*peer_state);
    peer_road->with([&](auto& road) { road = peer::make_peer_road(*peer_state); });
  });
  setup.fills.emplace_back("join-link", [](SetupContext& ctx) { peer::handle_join_deep_link(ctx.argv); });
  deps.teardown.add(TeardownStage::listeners, "peer-links", [peer_state, lan_server] {
    lan_server->stop();
    if (*peer_state) (*peer_state)->stop_all();
  });

  // The assistant's chats: each runs the person's own agent program, whose
  // whole tree ends with the program while the pool still runs.
  assistant::register_commands(
      deps.registry, assistant_state,
      std::make_shared<const assistant::AssistantCommandDeps>(assistant::AssistantCommandDeps{
          .chats = std::make_shared<const assistant::AssistantDeps>(assistant::default_assistant_deps(deps.events)),
          .blocking = deps.workers,
          .coord = coord_env}));
  // Its tool calls arrive over the agent socket, which may have started
  // first: until here they are refused as "not available".
  setup.fills.emplace_back("assistant-state", [assistant_state, coord_state, events = &deps.events](SetupContext& ctx) {
    ctx.state.add<assistant::AssistantState>(assistant_state);
    coord_state->assistRoad.with([&](auto& road) {
      road = [assistant_state, events](boost::json::value request) {
        return assistant::serve_assist_op(*assistant_state, *events, std::move(request));
      };
    });
  });
  deps.teardown.add(TeardownStage::listeners, "assistant-chats",
                    [assistant_state] { assistant::stop_all_chats(*assistant_state); });

  // Last step of start-up: the autostart entry follows `useDaemon` (off
  // when the store cannot be read); the daemon itself is not started here.
  setup.fills.emplace_back("daemon-autostart",
                           [](SetupContext&) { config::sync_daemon_autostart_at_startup(); });
}

}  // namespace corvella::shell
