/*
 * Builds a free file name, runs ssh-keygen to write an Ed25519 pair there, and reads the public
 * half back as text. generate_key_pair drives the steps in order: prepare ~/.ssh, pick the name,
 * find the program, set up the passphrase helper if one is needed, run, then read the .pub file.
 * AskpassFolder ties the helper's life to that call.
 */
#include "ssh/key_gen.hpp"

#include "common/atomic_file.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "platform/captured_run.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <system_error>

namespace corvella::ssh {

namespace fs = std::filesystem;

namespace {

// The helper ssh-keygen runs for each passphrase question: it prints the
// passphrase it finds in its own environment, which only this user can read.
constexpr std::string_view kAskpassScript = "#!/bin/sh\nprintf '%s\\n' \"$CORVELLA_KEYGEN_PASSPHRASE\"\n";

// lstat does not follow links, so a dangling link also counts as taken.
bool taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A private folder holding the askpass helper, removed with it.
class AskpassFolder {
 public:
  std::expected<fs::path, std::string> make() {
    std::string tmpl = (fs::temp_directory_path() / "corvella-askpass-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::unexpected("ssh-keygen not found: " + common::os_error(errno));
    // mkdtemp has put the real name into tmpl. It is stored before the script is written, so the
    // destructor also cleans up after a failed write.
    dir_ = tmpl;
    const fs::path script = dir_ / "askpass";
    // The owner's execute bit is needed because ssh-keygen starts the helper as a program.
    if (auto w = common::write_atomic(script, kAskpassScript, 0700); !w)
      return std::unexpected("ssh-keygen not found: " + w.error());
    return script;
  }
  ~AskpassFolder() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

}  // namespace

std::string key_base_name(std::string_view name) {
  if (name.empty()) return "corvella_ed25519";
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    // next_code_point moves pos past the character, so a kept one is copied with all its bytes and
    // any other gives a single "_". "my key.pem" becomes "my_key_pem", and a "/" can't lead out of
    // the folder.
    const char32_t c = common::next_code_point(name, pos);
    if (c == U'-' || common::is_alphanumeric(c))
      out.append(name.substr(start, pos - start));
    else
      out += '_';
  }
  return out;
}

fs::path free_key_path(const fs::path& folder, std::string_view base) {
  fs::path candidate = folder / std::string(base);
  // Both halves must be free: if only "work.pub" exists, "work" is passed over and "work_2" is
  // tried next.
  for (unsigned n = 2; taken(candidate) || taken(fs::path(candidate.string() + ".pub")); ++n)
    candidate = folder / fmt::format("{}_{}", base, n);
  return candidate;
}

KeyGenTools current_key_gen_tools() {
  return {platform::home_dir(), {}};
}

std::expected<GeneratedKey, std::string> generate_key_pair(std::string_view name, std::string_view comment,
                                                           std::string_view passphrase,
                                                           const KeyGenTools& tools) {
  const fs::path folder = tools.home / ".ssh";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("mkdir .ssh: " + ec.message());
  ::chmod(folder.c_str(), 0700);
  const fs::path path = free_key_path(folder, key_base_name(name));

  platform::CaptureRequest run;
  if (!tools.keygen.empty()) {
    run.program = tools.keygen;
  } else if (auto found = platform::find_on_path("ssh-keygen")) {
    run.program = *found;
  } else {
    return std::unexpected(std::string("ssh-keygen not found: ") + common::os_error(ENOENT));
  }
  run.limit = std::chrono::minutes(2);
  // Declared outside the branch so that the helper still exists while ssh-keygen runs; inside it,
  // the folder would be gone before run_captured.
  AskpassFolder askpass;
  if (passphrase.empty()) {
    run.args = {"-t", "ed25519", "-N", "", "-C", std::string(comment), "-f", path.string()};
  } else {
    auto script = askpass.make();
    if (!script) return std::unexpected(script.error());
    // Without -N ssh-keygen asks twice; the helper answers both times.
    run.args = {"-t", "ed25519", "-C", std::string(comment), "-f", path.string()};
    // "force" makes ssh-keygen use the helper even when it has a terminal to ask on.
    run.env = {"SSH_ASKPASS=" + script->string(), "SSH_ASKPASS_REQUIRE=force",
               "CORVELLA_KEYGEN_PASSPHRASE=" + std::string(passphrase)};
  }
  auto ran = platform::run_captured(run);
  if (!ran) return std::unexpected("ssh-keygen not found: " + common::os_error(ran.error()));
  // The exit code counts only for a run that exited by itself, so the way it ended is tested
  // first.
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0) {
    if (ran->end == platform::CapturedRun::End::timed_out)
      return std::unexpected(std::string("ssh-keygen failed: timed out"));
    return std::unexpected("ssh-keygen failed: " + common::decode_utf8_lossy(ran->err));
  }
  auto pub = common::read_whole_file(fs::path(path.string() + ".pub"), 1u << 20);
  if (!pub) return std::unexpected("read pub: " + common::os_error(pub.error()));
  return GeneratedKey{path.string(), std::string(common::trim_white_space(common::decode_utf8_lossy(*pub)))};
}

}  // namespace corvella::ssh
