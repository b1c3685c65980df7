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
//
// The caller itself is pinned the same way when its connection is
// accepted: a connector may hand its socket on and exit, and by the time
// the request line arrives the kernel may have given its pid to a process
// in some pane.

#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <cstdint>
#include <expected>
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

// The process that connected, as it was when its connection was accepted.
struct PinnedPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  // Its start time read at accept; none when it had gone by then (it then
  // speaks for no pane).
  std::optional<std::uint64_t> start_ticks;
  // The very process, on kernels that hand one out (6.5 and later): it
  // tells whether the process read under `pid` is still the connector.
  platform::UniqueFd pidfd;

  // The pidfd, when there is one, says the connector has not been reaped.
  bool still_there() const;
};

// Pins the peer of the accepted connection `fd`. `use_pidfd` false leaves
// the pidfd out, as on a kernel without it. An error only when the kernel
// gives no credentials for the connection at all.
std::expected<PinnedPeer, std::string> pin_peer(int fd, ProcessView& procs, bool use_pidfd = true);

// The process a request came from, for the pane lookup: its pid and the
// start time it was pinned with.
struct PeerProcess {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

// The pane the process `peer` belongs to, none when it is outside every
// pane or when its pid now names a process with another start time.
// `claimed` (the pane the request names) only decides which pane is tried
// first.
std::optional<std::string> caller_pane(ProcessView& procs, const PaneShells& shells, PeerProcess peer,
                                       std::string_view claimed);

// The pane of a pinned peer: as above, and none when the pinned process
// has gone in the meantime.
std::optional<std::string> caller_pane(ProcessView& procs, const PaneShells& shells, const PinnedPeer& peer,
                                       std::string_view claimed);

}  // namespace corvella::coord
