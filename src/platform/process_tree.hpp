#pragma once
// Ending a pane's whole process tree. A shell with job control puts each
// background job in its own process group, and a subshell's child can be
// left to init, so neither the shell's group nor a walk of its children
// alone finds everything: both the descendants and the members of the
// shell's session are collected before anything is killed.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvella::platform {

struct ProcStat {
  pid_t pid;
  pid_t ppid;
  pid_t session;
  char state;
  std::int32_t tty;           // field 7: the controlling terminal's device number, 0 for none
  std::uint64_t start_ticks;  // field 22 of /proc/<pid>/stat
};

// One process's stat line; nothing when it has gone or cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);
std::vector<ProcStat> list_processes();

// The living processes below `root` (by parent links) and in the session
// led by `root`, `root` included; never this program itself.
std::vector<ProcStat> collect_process_tree(pid_t root);

// The living children of `parent` whose environment holds exactly `entry`
// ("NAME=value"), with every process below them; children in `spared`, and
// what is below them, are left out. This is how a child subreaper finds
// what a shell left behind: orphans are re-parented to it and keep the
// environment they were started with, whatever session they moved to.
std::vector<ProcStat> collect_marked_children(pid_t parent, std::string_view entry,
                                              std::span<const pid_t> spared);

// SIGKILL to every process `collect` answers, asked again until it answers
// none alive (a process forking while it is killed leaves children the
// first look missed). Each kill goes through a pidfd checked against the
// process's start time, so a reused pid is never hit.
void kill_processes(const std::function<std::vector<ProcStat>()>& collect);

// kill_processes over collect_process_tree(root).
void kill_process_tree(pid_t root);

}  // namespace corvella::platform
