/*
 * Decides whether a path typed on a linked PC lies in a place this PC serves, and gives back the
 * resolved path or a refusal that names the allowed folders. Both public functions go through
 * served_place, so reads and writes follow one rule and differ only in the wording of the refusal.
 * The typed path, the inbox and the helper's folder all pass through as_on_disk before they are
 * compared.
 */
#include "peer/remote/landing.hpp"

#include "common/unicode.hpp"
#include "transfer/paths.hpp"

namespace corvella::peer {

namespace fs = std::filesystem;

namespace {

// The folder as the disk resolves it: symbolic links followed as far as it
// exists, then "." and ".." taken away from what is still to be made.
fs::path as_on_disk(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) real = path.lexically_normal();
  // "a/b/.." leaves "a/": the folder is "a".
  if (real.has_relative_path() && !real.has_filename()) real = real.parent_path();
  return real;
}

// Compares path parts as text, so both sides must already be resolved. With root /h/box, /h/box/a
// gives "a" and is inside, /h/boxes gives "../boxes" and is not, and the root itself gives "." and
// counts as inside.
bool within(const fs::path& path, const fs::path& root) {
  // An empty root stands for no known folder and must match nothing.
  if (root.empty()) return false;
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

std::string text(const fs::path& p) {
  return common::decode_utf8_lossy(p.string());
}

enum class Act { read, write };

// The one rule of what a linked PC may touch here, for reads and writes.
std::expected<std::string, std::string> served_place(Act act, std::string_view typed, const std::string& cwd,
                                                     const std::string& helper_folder, const fs::path& home) {
  const transfer::ResolvedEndpoint here{std::nullopt, text(home), nullptr, nullptr};
  const fs::path real = as_on_disk(transfer::resolve_endpoint_path(here, typed, cwd));
  const fs::path inbox = as_on_disk(home / transfer::kInboxRelative);
  const fs::path folder = helper_folder.empty() ? fs::path() : as_on_disk(helper_folder);
  if (real.is_absolute() && (within(real, folder) || within(real, inbox))) return text(real);
  std::string allowed = "its inbox (" + text(inbox) + ")";
  if (!folder.empty()) allowed = "the helper's folder (" + text(folder) + ") and " + allowed;
  // `act` changes only this ending; the test above is the same for both.
  const std::string_view outcome =
      act == Act::write ? " — nothing was written; name a folder inside them, or leave out --to"
                        : " — nothing was read; name files inside them";
  return std::unexpected("'" + std::string(typed) + "' is " + text(real) + " on the helper's PC, outside " +
                         allowed + std::string(outcome));
}

}  // namespace

std::expected<std::string, std::string> helper_landing(std::string_view to, const std::string& cwd,
                                                       const std::string& helper_folder,
                                                       const fs::path& home) {
  return served_place(Act::write, to, cwd, helper_folder, home);
}

std::expected<std::string, std::string> helper_source(std::string_view path, const std::string& cwd,
                                                      const std::string& helper_folder,
                                                      const fs::path& home) {
  return served_place(Act::read, path, cwd, helper_folder, home);
}

}  // namespace corvella::peer
