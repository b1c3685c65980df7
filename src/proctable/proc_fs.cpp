/*
 * Reads processes from Linux's /proc: list() takes one stat line per numeric directory, and the
 * detail methods each read one file or link of a given pid. Every detail is read first and then
 * kept only if the pid still has the start time the caller's ProcInfo carries. Both sides of that
 * comparison come from parse_stat with the same stored boot time and tick rate, so an unchanged
 * process compares equal.
 */
#include "proctable/proc_fs.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "platform/proc_stat_line.hpp"
#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace corvella::proctable {

namespace {

using platform::UniqueFd;

// The kernel appends this to the target of the exe link once the program's file has been unlinked.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// A process's arguments and environment together stay below 6 MiB, and
// /proc/stat below this even with thousands of processors.
constexpr std::size_t kProcTextMaxBytes = 16u << 20;

// Reads a small /proc file into `buf`; the length read, or nothing.
std::optional<std::size_t> read_small(int dirfd, const char* rel, char* buf, std::size_t cap) {
  UniqueFd fd(::openat(dirfd, rel, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::size_t len = 0;
  // One read may return less than asked, so this goes on until end of file or a full buffer. A
  // file longer than `cap` is cut there and still counts as read.
  while (len < cap) {
    const ssize_t n = ::read(fd.get(), buf + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  return len;
}

std::uint64_t read_boot_time() {
  auto text = common::read_whole_file("/proc/stat", kProcTextMaxBytes);
  if (!text) return 0;
  // The leading newline ties the match to the start of a line; the 7 added below skips it, the
  // word and the space.
  const auto at = text->find("\nbtime ");
  if (at == std::string::npos) return 0;
  std::uint64_t value = 0;
  const char* first = text->data() + at + 7;
  std::from_chars(first, text->data() + text->size(), value);
  return value;
}

std::string proc_path(std::uint32_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete. A 300-byte target first returns 256, the buffer grows to 512, and the second
    // call returns 300, which fits.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

// Empty items are kept: the bytes a, NUL, NUL, b, NUL give "a", "" and "b".
std::vector<std::string> split_nul_items(std::string_view bytes) {
  std::vector<std::string> items;
  while (!bytes.empty()) {
    const auto nul = bytes.find('\0');
    items.push_back(common::decode_utf8_lossy(bytes.substr(0, nul)));
    // The last item had no NUL. Without this break, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would never end.
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return items;
}

ProcFsSource::ProcFsSource() {
  // The kernel recomputes btime from the wall clock on every read, so it
  // drifts with clock adjustments; one reading keeps every process's start
  // time stable for the whole run, which the pid-reuse checks compare.
  boot_time_ = read_boot_time();
  // sysconf answers -1 on failure; the default of 100 then stays, and the divisor in parse_stat
  // can never be 0.
  if (const long hz = ::sysconf(_SC_CLK_TCK); hz > 0) ticks_per_second_ = static_cast<std::uint64_t>(hz);
}

std::optional<ProcEntry> ProcFsSource::parse_stat(std::uint32_t pid, std::string_view line) const {
  const auto st = platform::parse_proc_stat_line(line);
  if (!st) return std::nullopt;
  // A zombie or dead process no longer runs; only its parent's wait keeps it listed.
  if (st->state == 'Z' || st->state == 'X') return std::nullopt;
  ProcEntry e;
  e.pid = pid;
  e.name = common::decode_utf8_lossy(st->comm);
  // The kernel writes parent 0 for a process without a visible parent, which becomes an absent
  // parent here.
  if (st->ppid > 0) e.parent = static_cast<std::uint32_t>(st->ppid);
  // Whole seconds: with a boot time of 1700000000 and 100 ticks per second, 12345 ticks give
  // 1700000123. Without a boot time the start stays 0, meaning unknown.
  if (boot_time_ != 0) e.start_time = boot_time_ + st->start_ticks / ticks_per_second_;
  return e;
}

std::expected<std::vector<ProcEntry>, std::string> ProcFsSource::list() {
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return std::unexpected(common::file_error("list", "/proc", errno));
  // closedir closes the duplicate that fdopendir took over, while `proc` stays open as the base
  // for the relative stat paths.
  DIR* dir = ::fdopendir(::dup(proc.get()));
  if (!dir) return std::unexpected(common::file_error("list", "/proc", errno));
  std::vector<ProcEntry> out;
  char rel[32];
  char buf[1024];
  while (dirent* d = ::readdir(dir)) {
    std::uint32_t pid = 0;
    const char* name = d->d_name;
    const char* end = name + std::strlen(name);
    auto [p, ec] = std::from_chars(name, end, pid);
    // Only names that are a number to their last character are pids; this drops entries such as
    // "self" and "stat".
    if (ec != std::errc{} || p != end || pid == 0) continue;
    std::snprintf(rel, sizeof rel, "%u/stat", pid);
    // A process that ended between the listing and this read is simply not listed.
    const auto len = read_small(proc.get(), rel, buf, sizeof buf);
    if (!len) continue;
    if (auto e = parse_stat(pid, std::string_view(buf, *len))) out.push_back(std::move(*e));
  }
  ::closedir(dir);
  return out;
}

std::optional<std::uint64_t> ProcFsSource::start_time_of(std::uint32_t pid) const {
  char buf[1024];
  // The path is absolute, so openat ignores the directory argument.
  const auto len = read_small(AT_FDCWD, proc_path(pid, "stat").c_str(), buf, sizeof buf);
  if (!len) return std::nullopt;
  auto e = parse_stat(pid, std::string_view(buf, *len));
  if (!e) return std::nullopt;
  return e->start_time;
}

bool ProcFsSource::still_same(const ProcInfo& p) const {
  // An empty optional equals no number, so a process that has ended or become a zombie counts as
  // changed.
  return start_time_of(p.pid) == p.start_time;
}

std::optional<std::vector<std::string>> ProcFsSource::command_line(const ProcInfo& p) {
  auto bytes = common::read_whole_file(proc_path(p.pid, "cmdline"), kProcTextMaxBytes);
  // The check must follow the read. Done before it, the pid could pass to another process in
  // between, and that one's arguments would be stored under the old entry.
  if (!bytes || !still_same(p)) return std::nullopt;
  return split_nul_items(*bytes);
}

std::optional<std::string> ProcFsSource::executable(const ProcInfo& p) {
  auto link = read_link(proc_path(p.pid, "exe"));
  if (!link || !still_same(p)) return std::nullopt;
  // "/usr/bin/node (deleted)" becomes "/usr/bin/node", so a program replaced on disk while running
  // still reports its plain path.
  if (link->ends_with(kDeletedSuffix)) link->resize(link->size() - kDeletedSuffix.size());
  return common::decode_utf8_lossy(*link);
}

std::optional<std::vector<std::string>> ProcFsSource::environment(const ProcInfo& p) {
  auto bytes = common::read_whole_file(proc_path(p.pid, "environ"), kProcTextMaxBytes);
  if (!bytes || !still_same(p)) return std::nullopt;
  return split_nul_items(*bytes);
}

std::optional<std::string> ProcFsSource::working_folder(const ProcInfo& p) {
  auto link = read_link(proc_path(p.pid, "cwd"));
  if (!link || !still_same(p)) return std::nullopt;
  return common::decode_utf8_lossy(*link);
}

std::shared_ptr<ProcSource> make_proc_fs_source() {
  return std::make_shared<ProcFsSource>();
}

}  // namespace corvella::proctable
