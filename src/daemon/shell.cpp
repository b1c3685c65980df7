/*
 * Turns a client's open request into a running shell on a new pseudo-terminal. The request is
 * first reduced to local pane parameters, from which the pane rules build the program, arguments,
 * folder and environment. Only then is a terminal opened and the shell spawned on it, and a
 * failure at one step returns its message and skips the rest.
 */
#include "daemon/shell.hpp"

#include "platform/pty.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace corvella::daemon {

namespace dl = daemon_link;

namespace {

panes::LocalParams params_of(const dl::op::Open& open) {
  panes::LocalParams p;
  p.shell = open.shell;
  p.cwd = open.cwd;
  p.cols = open.cols;
  p.rows = open.rows;
  p.startup = open.startup;
  for (const auto& [key, value] : open.env) p.env.push_back({key, value});
  p.admin = false;  // administrator panes never live in the daemon
  return p;
}

}  // namespace

std::expected<panes::PaneCommand, std::string> shell_command(const dl::op::Open& open,
                                                             std::string_view session_id,
                                                             panes::PaneHost host) {
  // An empty prepend counts as none, and either way the bin_dir that came with host is replaced;
  // host is a copy, so the caller's stays as it was.
  host.bin_dir = open.path_prepend && !open.path_prepend->empty() ? open.path_prepend : std::nullopt;
  return panes::build_pane_command(params_of(open), session_id, host);
}

std::expected<ShellProcess, std::string> spawn_shell(const dl::op::Open& open, std::string_view session_id,
                                                     const panes::PaneHost& host) {
  auto cmd = shell_command(open, session_id, host);
  if (!cmd) return std::unexpected(cmd.error());
  // Sizes are cut to the terminal's 16 bits, as for a local pane.
  auto pty =
      platform::Pty::open({static_cast<std::uint16_t>(open.cols), static_cast<std::uint16_t>(open.rows)});
  if (!pty) return std::unexpected("openpty failed: " + pty.error());
  auto child = platform::spawn_on_pty(**pty, {cmd->program, cmd->args, cmd->cwd, cmd->env});
  if (!child)
    return std::unexpected("spawn '" + open.shell.value_or(host.default_shell) +
                           "' failed: " + child.error());
  ShellProcess shell;
  shell.pty = std::move(*pty);
  shell.pid = (*child)->pid();
  // A failed call returns -1, which is kept as an invalid descriptor and does not fail the spawn.
  shell.pidfd = platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, shell.pid, 0)));
  // The daemon reaps its shells itself (it is their parent); the handle is
  // only the spawn's answer.
  shell.cwd = cmd->cwd.value_or("/");
  // "ls" is kept as "ls\r" and not written to the terminal here.
  if (open.startup && !open.startup->empty()) shell.startup = *open.startup + "\r";
  return shell;
}

}  // namespace corvella::daemon
