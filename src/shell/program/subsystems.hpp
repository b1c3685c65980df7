#pragma once
// The subsystems the program is made of: their command handlers, their
// managed state and what they add to the setup step. The one place that
// knows every subsystem; the window shell itself knows none.

#include "app/telemetry.hpp"
#include "commands/events.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "coord/coord_env.hpp"
#include "shell/setup.hpp"
#include "shell/teardown.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>

namespace corvella::shell {

struct SubsystemDeps {
  commands::Registry& registry;
  commands::EventSink& events;
  boost::asio::any_io_executor workers;
  std::shared_ptr<coord::Updater> updater;  // the program's own update
  std::shared_ptr<app::telemetry::Telemetry> telemetry;
  // Where each subsystem says how it stops at the program's end.
  Teardown& teardown;
  std::string version;  // "2.40.3"
  // How often links' owed server work is tried again.
  std::chrono::seconds owed_pass_every;
};

// Registers every subsystem's commands, adds their setup fills to `setup`
// and their stops to `deps.teardown`. What the subsystems keep alive is
// held by the fills' captures and by the managed state they register.
void wire_subsystems(const SubsystemDeps& deps, SetupContext& setup);

}  // namespace corvella::shell
