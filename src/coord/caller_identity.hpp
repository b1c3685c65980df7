#pragma once
// Who is really calling over the agent socket. The request's "from" names a
// pane, but any process of the user could write any name; it is kept only
// when the calling process belongs to that pane: it descends from the
// pane's shell as this program (or its daemon) started it, or its
// controlling terminal is the pane's terminal. A process that left both
// (a `setsid` daemon, a tmux server) counts as outside every pane.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::coord {

// What /proc tells about one process; a fake in tests.
class ProcessView {
 public:
  struct Facts {
    pid_t ppid = 0;
    std::int32_t tty = 0;  // controlling terminal device, 0 for none
  };
  virtual ~ProcessView() = default;
  virtual std::optional<Facts> facts(pid_t pid) = 0;
  // The value of `key` in the environment the process was started with;
  // none when absent or unreadable.
  virtual std::optional<std::string> start_env(pid_t pid, std::string_view key) = 0;
  // The process's arguments; none when unreadable.
  virtual std::optional<std::vector<std::string>> arguments(pid_t pid) = 0;
  virtual std::optional<std::filesystem::path> program(pid_t pid) = 0;
};

std::unique_ptr<ProcessView> make_proc_fs_view();

struct PaneShells {
  pid_t program_pid = 0;  // this program: the parent of every local pane's shell
  std::optional<std::filesystem::path> daemon_program;  // the daemon, parent of its panes' shells
  // The shell pid the panes registered for a session (may have been
  // overwritten through `adopt`, so it is only a candidate).
  std::function<std::optional<pid_t>(const std::string&)> registered_shell;
};

// The peer's uid may be ours, or root's (administrator panes run as root).
bool uid_allowed(uid_t peer, uid_t own);

// Whether `shell` is the shell this program or its daemon started for the
// pane `session_id`: its parent is one of them, and the environment it was
// started with (or, for a shell started through sudo, whose environment we
// cannot read, its `CORVELLA_SESSION=` argument) names the pane.
bool is_pane_shell(ProcessView& procs, const PaneShells& shells, pid_t shell, const std::string& session_id);

// Whether the process `peer` belongs to the pane `session_id`.
bool caller_in_pane(ProcessView& procs, const PaneShells& shells, pid_t peer, const std::string& session_id);

}  // namespace corvella::coord
