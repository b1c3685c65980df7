#pragma once
// Starting a session's shell: the same command rules and the same
// pseudo-terminal spawn as an in-process local pane, with the daemon's own
// environment as the base and the client's PATH folder in front.

#include "daemon_link/proto/messages.hpp"
#include "panes/local_command.hpp"
#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace corvella::platform {
class Pty;
}

namespace corvella::daemon {

struct ShellProcess {
  std::shared_ptr<platform::Pty> pty;
  pid_t pid = -1;
  // Taken while the shell was an unreaped child, so it names that process
  // and no other, even once its pid has been reused; invalid when the
  // kernel has no pidfds.
  platform::UniqueFd pidfd;
  std::string cwd;                     // the folder it was started in
  std::optional<std::string> startup;  // the start-up line to type, with its carriage return
};

// The pane command for `open` in session `session_id`: `host` gives the
// environment, home folder and default shell; the open request's
// `pathPrepend` takes the place of the program's own tools folder.
std::expected<panes::PaneCommand, std::string> shell_command(const daemon_link::op::Open& open,
                                                             std::string_view session_id,
                                                             panes::PaneHost host);

// Opens the pseudo-terminal and spawns the shell on it. Errors read as a
// local pane's do: "openpty failed: ..." and "spawn '...' failed: ...".
std::expected<ShellProcess, std::string> spawn_shell(const daemon_link::op::Open& open,
                                                     std::string_view session_id,
                                                     const panes::PaneHost& host);

}  // namespace corvella::daemon
