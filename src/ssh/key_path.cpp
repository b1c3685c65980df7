/*
 * Turns a typed key path into the path to open by trying a fixed list of places, where the first
 * hit wins. The roots are passed in, and the one-argument form fills them from the running
 * process.
 */
#include "ssh/key_path.hpp"

#include "common/unicode.hpp"
#include "config/store.hpp"
#include "platform/home.hpp"
#include "platform/program_path.hpp"

namespace corvella::ssh {

namespace fs = std::filesystem;

namespace {

// The error_code form doesn't throw; a path that can't be examined counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

KeyPathRoots current_key_path_roots() {
  KeyPathRoots roots;
  roots.home = platform::home_dir();
  // Without a known program path program_dir stays empty and that place is skipped.
  if (auto exe = platform::program_path()) roots.program_dir = exe->parent_path();
  roots.data_dir = config::data_dir();
  return roots;
}

fs::path resolve_key_path(std::string_view typed, const KeyPathRoots& roots) {
  // "~/keys/id" gives home plus "keys/id"; a bare "~" is treated as a relative name.
  const std::string_view t = common::trim_white_space(typed);
  // Both separators after the tilde: paths saved on Windows use "~\".
  if (t.size() >= 2 && t[0] == '~' && (t[1] == '/' || t[1] == '\\') && roots.home)
    return *roots.home / fs::path(t.substr(2));
  const fs::path path{std::string(t)};
  if (path.is_absolute()) return path;
  if (entry_exists(path)) return path;
  if (roots.program_dir && entry_exists(*roots.program_dir / path)) return *roots.program_dir / path;
  if (entry_exists(roots.data_dir / path)) return roots.data_dir / path;
  return path;
}

fs::path resolve_key_path(std::string_view typed) { return resolve_key_path(typed, current_key_path_roots()); }

}  // namespace corvella::ssh
