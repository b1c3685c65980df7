#include "coord/caller_identity.hpp"

#include "platform/process_tree.hpp"
#include "platform/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>

// Older C library headers lack it; the kernel's number is fixed.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace corvella::coord {

namespace {

// Deep enough for shell → agent → sub-shells → tool; a loop in a faked
// table ends here too.
constexpr int kMaxDepth = 64;

class ProcFsView final : public ProcessView {
 public:
  std::optional<Facts> facts(pid_t pid) override {
    const auto st = platform::read_proc_stat(pid);
    if (!st) return std::nullopt;
    return Facts{st->ppid, st->tty, st->start_ticks};
  }
};

// The claimed pane first, then the others in their order.
std::vector<const PaneShell*> in_trial_order(const std::vector<PaneShell>& shells, std::string_view claimed) {
  std::vector<const PaneShell*> order;
  order.reserve(shells.size());
  for (const auto& s : shells)
    if (!claimed.empty() && s.session_id == claimed) order.push_back(&s);
  for (const auto& s : shells)
    if (claimed.empty() || s.session_id != claimed) order.push_back(&s);
  return order;
}

// The same process as the recorded shell: a pid the kernel handed on to
// another process has another start time.
bool is_recorded_shell(const PaneShell& shell, pid_t pid, const ProcessView::Facts& facts) {
  return shell.pid == pid && shell.start_ticks == facts.start_ticks;
}

}  // namespace

std::unique_ptr<ProcessView> make_proc_fs_view() {
  return std::make_unique<ProcFsView>();
}

bool uid_allowed(uid_t peer, uid_t own) {
  return peer == own || peer == 0;
}

bool PinnedPeer::still_there() const {
  if (!pidfd) return true;
  // Signal 0 only asks; a root peer answers EPERM, and is there all the same.
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) == 0 || errno == EPERM;
}

std::expected<PinnedPeer, std::string> pin_peer(int fd, ProcessView& procs, bool use_pidfd) {
  const auto cred = platform::peer_credentials(fd);
  if (!cred) return std::unexpected(cred.error());
  PinnedPeer peer{.pid = cred->pid, .uid = cred->uid};
  if (use_pidfd) {
    int pidfd = -1;
    socklen_t len = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0) {
      peer.pidfd.reset(pidfd);
    } else if (errno != ENOPROTOOPT) {
      // The kernel knows the option but has no process for it any more
      // (the connector has been reaped): nothing to pin.
      return peer;
    }
    // Without the option (kernels before 6.5) the start time alone pins.
  }
  const auto facts = procs.facts(peer.pid);
  // Read through the pid, so it counts only when the pidfd's process was
  // still the one under that pid afterwards.
  if (facts && peer.still_there()) peer.start_ticks = facts->start_ticks;
  return peer;
}

std::optional<std::string> caller_pane(ProcessView& procs, const PaneShells& shells, const PinnedPeer& peer,
                                       std::string_view claimed) {
  if (!peer.start_ticks) return std::nullopt;
  auto pane = caller_pane(procs, shells, PeerProcess{peer.pid, *peer.start_ticks}, claimed);
  // The facts behind the answer were the pinned process's only if it was
  // still there after they were read.
  if (pane && !peer.still_there()) return std::nullopt;
  return pane;
}

std::optional<std::string> caller_pane(ProcessView& procs, const PaneShells& shells, PeerProcess peer,
                                       std::string_view claimed) {
  if (peer.pid <= 1 || !shells.recorded) return std::nullopt;
  const auto recorded = shells.recorded();
  if (recorded.empty()) return std::nullopt;
  const auto own = procs.facts(peer.pid);
  // Another start time: the pid has been handed on since the accept.
  if (!own || own->start_ticks != peer.start_ticks) return std::nullopt;
  const auto order = in_trial_order(recorded, claimed);

  // The nearest ancestor, the caller itself included, that is a recorded
  // shell.
  pid_t at = peer.pid;
  auto facts = own;
  for (int depth = 0; depth < kMaxDepth && facts; ++depth) {
    for (const PaneShell* s : order)
      if (is_recorded_shell(*s, at, *facts)) return s->session_id;
    if (facts->ppid <= 1) break;
    at = facts->ppid;
    facts = procs.facts(at);
  }

  // A process that left the shell's tree but kept the pane's terminal.
  if (own->tty == 0) return std::nullopt;
  for (const PaneShell* s : order) {
    const auto sf = procs.facts(s->pid);
    if (sf && is_recorded_shell(*s, s->pid, *sf) && sf->tty == own->tty) return s->session_id;
  }
  return std::nullopt;
}

}  // namespace corvella::coord
