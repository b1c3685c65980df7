#pragma once
// The subsystems the program is made of: their command handlers, their
// managed state and what they add to the setup step. The one place that
// knows every subsystem; the window shell itself knows none.

#include "commands/events.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "shell/setup.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace corvella::shell {

struct SubsystemDeps {
  commands::Registry& registry;
  commands::EventSink& events;
  boost::asio::any_io_executor workers;
};

// Registers every subsystem's commands and adds their setup fills to
// `setup`. What the subsystems keep alive is held by the fills' captures
// and by the managed state they register.
void wire_subsystems(const SubsystemDeps& deps, SetupContext& setup);

}  // namespace corvella::shell
