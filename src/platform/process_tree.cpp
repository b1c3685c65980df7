/*
 * Finds groups of processes from a snapshot of /proc and kills them. A snapshot is listed once,
 * walked by parent links and filtered down to what may be signalled; the kill loop takes a fresh
 * one each round through its callback. The start time read with each entry is what later tells a
 * process from a newcomer with the same pid.
 */
#include "platform/process_tree.hpp"

#include "platform/proc_stat_line.hpp"
#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace corvella::platform {

namespace {

// Reads in chunks up to the end of the file, because files in /proc do not report their real size.
// On failure `out` may hold a partial text, so callers must check the result.
bool read_small_file(const char* path, std::string& out) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[1024];
  out.clear();
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// `roots` and every process below them in `all`, by parent links.
std::unordered_set<pid_t> below(const std::vector<ProcStat>& all, std::vector<pid_t> roots) {
  // Maps a parent to its children, so each step of the walk is a lookup and not a scan of the
  // whole snapshot.
  std::unordered_multimap<pid_t, pid_t> children;
  for (const auto& p : all) children.emplace(p.ppid, p.pid);
  std::unordered_set<pid_t> picked;
  while (!roots.empty()) {
    const pid_t cur = roots.back();
    roots.pop_back();
    // A pid already picked is not expanded again, which ends the walk even if the links form a
    // loop or a root lies below another root.
    if (!picked.insert(cur).second) continue;
    auto [b, e] = children.equal_range(cur);
    for (auto it = b; it != e; ++it) roots.push_back(it->second);
  }
  return picked;
}

// Worth a signal: alive, and neither this program nor the namespace's init.
bool killable(const ProcStat& p) {
  return p.pid != ::getpid() && p.pid != 1 && p.state != 'Z' && p.state != 'X';
}

// An environment that cannot be read counts as not holding the entry, so such a process is not
// chosen as a root.
bool environment_holds(pid_t pid, std::string_view entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  std::string text;
  if (!read_small_file(path, text)) return false;
  const std::string_view all(text);
  for (std::size_t at = 0; at < all.size();) {
    // The last entry may lack its NUL; the end of the text then closes it. Whole entries are
    // compared, so "A=1" does not match "A=12".
    const auto end = std::min(all.find('\0', at), all.size());
    if (all.substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::string text;
  if (!read_small_file(path, text)) return std::nullopt;
  const auto line = parse_proc_stat_line(text);
  if (!line) return std::nullopt;
  return ProcStat{.pid = pid,
                  .ppid = static_cast<pid_t>(line->ppid),
                  .session = static_cast<pid_t>(line->session),
                  .state = line->state,
                  .tty = line->tty,
                  .start_ticks = line->start_ticks};
}

std::vector<ProcStat> list_processes() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    pid_t pid = 0;
    const char* name = e->d_name;
    auto [p, ec] = std::from_chars(name, name + std::strlen(name), pid);
    // Keeps names that are a number to the last character: "self" fails to parse, and "12x" stops
    // at the "x".
    if (ec != std::errc{} || *p != '\0' || pid <= 0) continue;
    // A process that ended since the directory was read is simply left out.
    if (auto st = read_proc_stat(pid)) out.push_back(*st);
  }
  ::closedir(dir);
  return out;
}

std::vector<ProcStat> collect_process_tree(pid_t root) {
  const auto all = list_processes();
  // The walk uses the unfiltered list, so a zombie in the middle does not hide its living
  // descendants; the filter comes afterwards.
  const auto picked = below(all, {root});
  std::vector<ProcStat> out;
  for (const auto& p : all)
    if (killable(p) && (picked.contains(p.pid) || p.session == root)) out.push_back(p);
  return out;
}

std::vector<ProcStat> collect_marked_children(pid_t parent, std::string_view entry,
                                              std::span<const pid_t> spared) {
  const auto all = list_processes();
  std::vector<pid_t> roots;
  for (const auto& p : all) {
    // Only direct children are tested for the entry. What lies below a chosen child is taken
    // without a look at its environment.
    if (p.ppid != parent || !killable(p)) continue;
    if (std::find(spared.begin(), spared.end(), p.pid) != spared.end()) continue;
    if (environment_holds(p.pid, entry)) roots.push_back(p.pid);
  }
  if (roots.empty()) return {};
  const auto picked = below(all, std::move(roots));
  std::vector<ProcStat> out;
  for (const auto& p : all)
    if (killable(p) && picked.contains(p.pid)) out.push_back(p);
  return out;
}

void kill_processes(const std::function<std::vector<ProcStat>()>& collect) {
  // A handful of rounds is enough for any fork race; a tree that keeps
  // growing faster than it is killed is left for the terminal's hangup.
  for (int round = 0; round < 16; ++round) {
    // The whole set is collected anew each round, and an empty answer is the normal way out.
    // Sixteen rounds of 2 ms put about 32 ms of sleep into a tree that will not die.
    const auto procs = collect();
    if (procs.empty()) return;
    for (const auto& p : procs) {
      // The pidfd has to be opened before the start time is read again. It pins one process, so a
      // matching time proves that the signal goes to the one collected; in the other order the pid
      // could change hands between check and open.
      UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0)));
      if (!pidfd) continue;  // gone already
      const auto again = read_proc_stat(p.pid);
      if (!again || again->start_ticks != p.start_ticks) continue;  // a different process now
      ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    }
    // Killed processes turn into zombies at once or within moments; the
    // next look skips them.
    ::usleep(2000);
  }
}

void kill_process_tree(pid_t root) {
  kill_processes([root] { return collect_process_tree(root); });
}

}  // namespace corvella::platform
