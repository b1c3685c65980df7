/*
 * Runs opencode, or answers from the process-wide cache when the database stamp has not changed. A
 * run goes straight to the program if it is found, else through the shell, and its end is turned
 * into either decoded output or one line of failure text. That line is picked from standard error
 * after terminal escapes are removed, with the exit code or signal as the fallback.
 */
#include "agents/opencode_runner.hpp"

#include "agents/file_io.hpp"
#include "common/file_error.hpp"
#include "common/unicode.hpp"
#include "platform/captured_run.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace corvella::agents {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  const auto info = file_info(path);
  // The folder test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  return info && !info->is_dir && ::access(path.c_str(), X_OK) == 0;
}

OpencodeOutcome run_uncached(const fs::path& home, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  platform::CaptureRequest request;
  if (auto program = find_opencode_program(home)) {
    request.program = *program;
    request.args = args;
  } else {
    // The shell finds `opencode` on PATH the way a user's terminal would and
    // says so plainly when it is not installed.
    request.program = "/bin/sh";
    // The word after the script becomes $0, so the real arguments start at $1 and "$@" hands each
    // one on unsplit. With exec the shell is replaced, so the exit code or signal seen is that of
    // opencode itself.
    request.args = {"-c", "exec opencode \"$@\"", "opencode"};
    request.args.insert(request.args.end(), args.begin(), args.end());
  }
  if (is_folder(home)) request.cwd = home;
  request.limit = limit;
  request.err_keep = 65'536;

  auto run = platform::run_captured(request);
  if (!run) return OpencodeOutcome::failure("cannot run opencode: " + common::os_error(run.error()));
  switch (run->end) {
    case platform::CapturedRun::End::timed_out:
      return OpencodeOutcome::failure("opencode timed out");
    case platform::CapturedRun::End::exited:
      if (run->code == 0) return OpencodeOutcome::success(common::decode_utf8_lossy(run->out));
      return OpencodeOutcome::failure(opencode_failure_message(run->err, false, run->code));
    case platform::CapturedRun::End::signalled:
      // Leaves the switch for the return below, where run->code is read as a signal number.
      break;
  }
  return OpencodeOutcome::failure(opencode_failure_message(run->err, true, run->code));
}

}  // namespace

std::optional<fs::path> find_opencode_program(const fs::path& home) {
  for (const char* dir : {".opencode/bin", ".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin"}) {
    fs::path candidate = home / dir / "opencode";
    if (is_executable_file(candidate)) return candidate;
  }
  return platform::find_on_path("opencode");
}

std::string strip_escape_sequences(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out.push_back(line[i]);
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      // Skips parameters up to the closing letter. For ESC[31mred, j starts at the 3 and stops at
      // the m; the loop's ++i then continues at the r.
      while (j < line.size() && !((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z')))
        ++j;
      i = j;  // the letter (or the end) is dropped with the sequence
    }
    // Any other ESC is dropped alone; the next character is handled as usual.
  }
  return out;
}

std::string opencode_failure_message(std::string_view err_bytes, bool signalled, int exit) {
  const std::string err = common::decode_utf8_lossy(err_bytes);
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // With <=, text ending in a newline gives one last empty line: for "a\n" pos reaches 2, the
  // size, and the loop then breaks. The views in lines point into err, which must outlive them.
  while (pos <= err.size()) {
    const std::size_t nl = err.find('\n', pos);
    std::string_view line =
        std::string_view(err).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (nl != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // Each line is cleaned before the emptiness test, so a last line holding only colour codes is
  // passed over.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string clean = strip_escape_sequences(*it);
    const std::string_view trimmed = common::trim_white_space(clean);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (signalled) {
    // The name is null for an unknown signal number, and then only the number is shown. Signal 9
    // gives "opencode exited with signal: 9 (SIGKILL)".
    const char* name = ::sigabbrev_np(exit);
    return "opencode exited with signal: " + std::to_string(exit) +
           (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "opencode exited with exit code: " + std::to_string(exit);
}

OpencodeOutcome run_opencode_cli(const fs::path& home, const std::string& key,
                                 const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  auto& cache = opencode_output_cache();
  const auto before = opencode_db_stamp(home);
  // Without a stamp nothing could show that an entry is still current, so the cache is not asked.
  if (before) {
    if (auto hit = cache.lookup(key, *before, OpencodeOutputCache::Clock::now())) return *hit;
  }
  OpencodeOutcome outcome = run_uncached(home, args, limit);
  // Stamped anew because the run may itself write to the database; an entry stored under the old
  // stamp would then miss at the next call.
  if (const auto after = opencode_db_stamp(home)) {
    if (before) cache.restamp(*before, *after);
    // The clock is read again here, so an entry's age counts from the end of the run, however long
    // it took.
    cache.store(key, *after, outcome, OpencodeOutputCache::Clock::now());
  }
  return outcome;
}

}  // namespace corvella::agents
