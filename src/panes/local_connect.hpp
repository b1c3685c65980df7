#pragma once
// Opening a local pane: in the background daemon when the settings ask for
// it and the daemon answers, otherwise in this process on a pseudo-terminal.

#include "panes/local_command.hpp"
#include "panes/local_pane.hpp"
#include "panes/local_params.hpp"
#include "panes/pane_runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace corvella::panes {

inline constexpr std::string_view kAdminPanesOff = "administrator panes are switched off in Settings";

// The settings a local pane reads from the store.
struct PaneSettings {
  bool allow_admin_panes = true;
  bool use_daemon = false;
};

struct LocalConnectDeps {
  // Reads the store; an error means "could not be read".
  std::function<std::expected<PaneSettings, std::string>()> settings;
  // The daemon road: opens the pane in the daemon and makes it a pane of
  // this process, answering its session id; nothing sends the pane to this
  // process instead. Empty until the daemon link exists.
  std::function<boost::asio::awaitable<std::optional<std::string>>(const LocalParams&)> open_in_daemon;
  // The host facts the shell's command is built from.
  std::function<PaneHost()> host = current_pane_host;
};

// Starts the shell on a new pseudo-terminal and its workers; registers
// nothing.
std::expected<OpenedPane, std::string> open_local_pane(const PaneRuntime& rt, const LocalParams& params,
                                                       const PaneHost& host);

boost::asio::awaitable<std::expected<std::string, std::string>> local_connect(PaneRuntime rt, LocalConnectDeps deps,
                                                                              LocalParams params);

}  // namespace corvella::panes
