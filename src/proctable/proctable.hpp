#pragma once
// Which agent runs in which pane: the process table and what is built on
// it. The program makes one `ProcServices` and registers its commands
// (`pane_agents`, `pane_agent_sessions`); the agent stores' diagnosis and the
// agent protocol reach it through `pane_process_services`.

#include "agents/pane_process_services.hpp"
#include "panes/pane_pids.hpp"
#include "proctable/daemon_discovery.hpp"
#include "proctable/daemon_view.hpp"
#include "proctable/proc_table.hpp"
#include "proctable/session_attribution.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>

namespace corvella::commands {
class Registry;
}

namespace corvella::proctable {

struct ProcServices {
  std::shared_ptr<ProcTable> table;
  std::shared_ptr<panes::PanePids> pids;
  std::shared_ptr<DaemonDiscovery> discovery;
  boost::asio::any_io_executor blocking;
  std::function<std::filesystem::path()> home;  // where the agents keep their stores
};

struct ProcServicesOptions {
  std::shared_ptr<ProcSource> source;           // default: /proc
  std::shared_ptr<DaemonView> daemon;           // default: no daemon
  std::function<std::filesystem::path()> home;  // default: the user's home folder
  ProcTable::Clock clock;                       // default: the steady clock
};

// `pids` is the panes' shell-pid registry; `blocking` runs the jobs that
// read /proc and the stores.
std::shared_ptr<ProcServices> make_proc_services(std::shared_ptr<panes::PanePids> pids,
                                                 boost::asio::any_io_executor blocking,
                                                 ProcServicesOptions options = {});

// Adds `pane_agents` and `pane_agent_sessions`.
void register_commands(commands::Registry& registry, std::shared_ptr<ProcServices> services);

// The pane services the agent stores' diagnosis and the agent protocol use.
std::shared_ptr<agents::PaneProcessServices> pane_process_services(std::shared_ptr<ProcServices> services);

}  // namespace corvella::proctable
