#include "coord/caller_identity.hpp"

#include "platform/process_tree.hpp"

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

std::optional<std::string> caller_pane(ProcessView& procs, const PaneShells& shells, pid_t peer,
                                       std::string_view claimed) {
  if (peer <= 1 || !shells.recorded) return std::nullopt;
  const auto recorded = shells.recorded();
  if (recorded.empty()) return std::nullopt;
  const auto own = procs.facts(peer);
  if (!own) return std::nullopt;
  const auto order = in_trial_order(recorded, claimed);

  // The nearest ancestor, the caller itself included, that is a recorded
  // shell.
  pid_t at = peer;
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
