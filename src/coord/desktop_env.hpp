#pragma once
// The coordination environment of the desktop program: the window events,
// the panes' runtime, the store file, the agents' conversation stores and
// the process table.

#include "coord/coord_env.hpp"
#include "coord/peer_road.hpp"
#include "panes/pane_runtime.hpp"
#include "transfer/endpoint.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace corvella::commands {
class EventSink;
}

namespace corvella::coord {

struct DesktopEnvDeps {
  commands::EventSink& events;
  panes::PaneRuntime panes;
  // The process table's view of the panes; none answers "no agent".
  std::shared_ptr<agents::PaneProcessServices> processes;
  boost::asio::any_io_executor blocking;
  std::function<std::filesystem::path()> home;  // default: the user's home folder
  // The program's updater; default: one that cannot check.
  std::shared_ptr<Updater> updater;
  // How send and fetch reach the panes' computers; none refuses them.
  std::shared_ptr<const transfer::TransferContext> transfer;
  // The linked PCs, once their links run; empty: their panes are refused.
  std::shared_ptr<PeerRoadSlot> peers;
};

// The updater of a build without the update service: it knows the running
// version and whether this copy is portable, and answers every check with
// an error, so `corvella update` says honestly that it could not check.
std::shared_ptr<Updater> make_unready_updater(std::string version, std::function<bool()> portable);

std::shared_ptr<CoordEnv> make_desktop_env(DesktopEnvDeps deps);

}  // namespace corvella::coord
