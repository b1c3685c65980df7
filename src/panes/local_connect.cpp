/*
 * Opens a local pane and answers its session id. local_connect reads the settings, offers a plain
 * pane to the daemon if they ask for it, and otherwise calls open_local_pane, which opens the
 * pseudo-terminal, spawns the shell, records its pid and starts the workers. Registration with the
 * manager comes last, so a failed opening registers nothing.
 */
#include "panes/local_connect.hpp"

#include "platform/process_tree.hpp"
#include "platform/pty.hpp"

#include "common/uuid.hpp"

namespace corvella::panes {

std::expected<OpenedPane, std::string> open_local_pane(const PaneRuntime& rt, const LocalParams& params,
                                                       const PaneHost& host) {
  const std::string id = common::new_uuid_v4();
  auto pty = platform::Pty::open({static_cast<std::uint16_t>(params.cols), static_cast<std::uint16_t>(params.rows)});
  if (!pty) return std::unexpected("openpty failed: " + pty.error());

  auto cmd = build_pane_command(params, id, host);
  if (!cmd) return std::unexpected(cmd.error());
  auto child = platform::spawn_on_pty(**pty, {cmd->program, cmd->args, cmd->cwd, cmd->env});
  if (!child) return std::unexpected("spawn '" + params.shell.value_or(host.default_shell) + "' failed: " + child.error());
  // Read before the child is moved into the terminal. The start time stored with it tells this
  // process from a later one given the same pid.
  const pid_t pid = (*child)->pid();
  // Ours and not yet reaped, so the pid cannot name another process yet.
  if (const auto st = platform::read_proc_stat(pid))
    rt.pids->record_spawned_shell(id, {static_cast<std::uint32_t>(pid), st->start_ticks});
  else
    rt.pids->set_pane_pid(id, static_cast<std::uint32_t>(pid));

  auto terminal = make_pty_terminal(*pty, std::move(*child));
  if (!params.admin && params.startup && !params.startup->empty()) {
    // Typed before any worker starts; the shell reads it once it is ready.
    // A failed write only loses the start-up line.
    (void)terminal->write_all(*params.startup + "\r");
  }
  LocalPaneStart start{id, std::move(terminal), std::nullopt};
  // Handed on instead of typed here, where sudo may still be asking for a password.
  if (params.admin && params.startup && !params.startup->empty()) start.admin_startup = *params.startup;
  return start_local_pane(rt, std::move(start));
}

boost::asio::awaitable<std::expected<std::string, std::string>> local_connect(PaneRuntime rt, LocalConnectDeps deps,
                                                                              LocalParams params) {
  // Without a reader the defaults hold: admin panes allowed, daemon not used.
  const auto settings = deps.settings ? deps.settings() : std::expected<PaneSettings, std::string>(PaneSettings{});
  if (params.admin) {
    // An unreadable store does not forbid the pane.
    if (settings && !settings->allow_admin_panes) co_return std::unexpected(std::string(kAdminPanesOff));
  } else if (settings && settings->use_daemon && deps.open_in_daemon) {
    // No id from the daemon falls through to opening the pane in this process. An unreadable store
    // skips the daemon too.
    if (auto id = co_await deps.open_in_daemon(params)) co_return *id;
  }
  auto opened = open_local_pane(rt, params, deps.host ? deps.host() : current_pane_host());
  if (!opened) co_return std::unexpected(opened.error());
  rt.manager->register_pane(opened->session_id, std::move(opened->input), std::move(opened->flow));
  co_return opened->session_id;
}

}  // namespace corvella::panes
