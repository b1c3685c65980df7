#pragma once
// The terminal panes' public face: the shared pane services the program
// creates once, and the front-end commands they serve.

#include "panes/local_connect.hpp"
#include "panes/pane_runtime.hpp"
#include "panes/scrollback.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace corvella::commands {
class EventSink;
class Registry;
}  // namespace corvella::commands

namespace corvella::panes {

struct PaneServices {
  PaneRuntime runtime;
  std::shared_ptr<SessionLogs> logs;
  Scrollback scrollback;
  LocalConnectDeps connect;
};

// `data_dir` holds the store file; session logs go to its logs/, scrollback
// to its scrollback/. The sink must outlive every pane.
std::shared_ptr<PaneServices> make_pane_services(commands::EventSink& sink, const std::filesystem::path& data_dir,
                                                 boost::asio::any_io_executor io,
                                                 boost::asio::any_io_executor blocking);

// Adds the pane commands. The program also registers
// `services->runtime.manager` as the managed SessionManager.
void register_commands(commands::Registry& registry, std::shared_ptr<PaneServices> services);

}  // namespace corvella::panes
