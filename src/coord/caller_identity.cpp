#include "coord/caller_identity.hpp"

#include "common/file_read.hpp"
#include "platform/process_tree.hpp"

#include <memory>

namespace corvella::coord {

namespace {

constexpr std::string_view kSessionVar = "CORVELLA_SESSION";
// Deep enough for shell → agent → sub-shells → tool; a loop in a faked
// table ends here too.
constexpr int kMaxDepth = 64;

std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
  // Arguments and environment of a process together stay below 6 MiB.
  auto text = common::read_whole_file("/proc/" + std::to_string(pid) + "/" + name, 16u << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    out.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

class ProcFsView final : public ProcessView {
 public:
  std::optional<Facts> facts(pid_t pid) override {
    const auto st = platform::read_proc_stat(pid);
    if (!st) return std::nullopt;
    return Facts{st->ppid, st->tty};
  }

  std::optional<std::string> start_env(pid_t pid, std::string_view key) override {
    const auto text = read_proc_file(pid, "environ");
    if (!text) return std::nullopt;
    for (const auto& entry : split_nul(*text))
      if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=')
        return entry.substr(key.size() + 1);
    return std::nullopt;
  }

  std::optional<std::vector<std::string>> arguments(pid_t pid) override {
    const auto text = read_proc_file(pid, "cmdline");
    if (!text) return std::nullopt;
    return split_nul(*text);
  }

  std::optional<std::filesystem::path> program(pid_t pid) override {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return p;
  }
};

bool started_by_us(ProcessView& procs, const PaneShells& shells, pid_t parent) {
  if (parent == shells.program_pid) return true;
  if (!shells.daemon_program) return false;
  const auto exe = procs.program(parent);
  return exe && *exe == *shells.daemon_program;
}

}  // namespace

std::unique_ptr<ProcessView> make_proc_fs_view() {
  return std::make_unique<ProcFsView>();
}

bool uid_allowed(uid_t peer, uid_t own) {
  return peer == own || peer == 0;
}

bool is_pane_shell(ProcessView& procs, const PaneShells& shells, pid_t shell, const std::string& session_id) {
  if (shell <= 1 || session_id.empty()) return false;
  const auto f = procs.facts(shell);
  if (!f || !started_by_us(procs, shells, f->ppid)) return false;
  if (const auto named = procs.start_env(shell, kSessionVar)) return *named == session_id;
  // An administrator pane's shell is started through sudo, whose
  // environment is closed to us; its arguments carry the pane's id.
  const auto args = procs.arguments(shell);
  if (!args) return false;
  const std::string wanted = std::string(kSessionVar) + "=" + session_id;
  for (const auto& a : *args)
    if (a == wanted) return true;
  return false;
}

bool caller_in_pane(ProcessView& procs, const PaneShells& shells, pid_t peer, const std::string& session_id) {
  if (peer <= 1 || session_id.empty()) return false;
  const auto own = procs.facts(peer);
  if (!own) return false;

  pid_t at = peer;
  for (int depth = 0; depth < kMaxDepth && at > 1 && at != shells.program_pid; ++depth) {
    if (is_pane_shell(procs, shells, at, session_id)) return true;
    const auto f = procs.facts(at);
    if (!f) break;
    at = f->ppid;
  }

  if (own->tty == 0 || !shells.registered_shell) return false;
  const auto shell = shells.registered_shell(session_id);
  if (!shell || !is_pane_shell(procs, shells, *shell, session_id)) return false;
  const auto sf = procs.facts(*shell);
  return sf && sf->tty == own->tty;
}

}  // namespace corvella::coord
