#pragma once
// The coordination environment of the desktop program: the window events,
// the panes' runtime, the store file, the agents' conversation stores and
// the process table.

#include "coord/coord_env.hpp"
#include "panes/pane_runtime.hpp"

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
};

std::shared_ptr<CoordEnv> make_desktop_env(DesktopEnvDeps deps);

}  // namespace corvella::coord
