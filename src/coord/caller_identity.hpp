#pragma once
// Who is really calling over the agent socket. Any process of the user can
// write any pane's id into a request, and any process can set its own
// environment, so neither says anything: a caller belongs to a pane only
// when it descends from the shell this program recorded when it started
// that pane (or its linked daemon reported), or when its controlling
// terminal is that shell's terminal. The recorded start time pins the
// shell, so a pid the kernel has since handed to another process names no
// pane. A process that left both (a `setsid` daemon, a tmux server) counts
// as outside every pane.

#include <sys/types.h>

#include <cstdint>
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
    std::int32_t tty = 0;           // controlling terminal device, 0 for none
    std::uint64_t start_ticks = 0;  // when the kernel started it
  };
  virtual ~ProcessView() = default;
  virtual std::optional<Facts> facts(pid_t pid) = 0;
};

std::unique_ptr<ProcessView> make_proc_fs_view();

// A pane's shell as this program recorded it when the shell was started.
struct PaneShell {
  std::string session_id;
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

struct PaneShells {
  // The recorded shells, read afresh for every caller; empty when unset.
  std::function<std::vector<PaneShell>()> recorded;
};

// The peer's uid may be ours, or root's (administrator panes run as root).
bool uid_allowed(uid_t peer, uid_t own);

// The pane the process `peer` belongs to, none when it is outside every
// pane. `claimed` (the pane the request names) only decides which pane is
// tried first.
std::optional<std::string> caller_pane(ProcessView& procs, const PaneShells& shells, pid_t peer,
                                       std::string_view claimed);

}  // namespace corvella::coord
