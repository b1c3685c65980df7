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

bool within(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

std::string text(const fs::path& p) {
  return common::decode_utf8_lossy(p.string());
}

}  // namespace

std::expected<std::string, std::string> helper_landing(std::string_view to, const std::string& cwd,
                                                       const std::string& helper_folder,
                                                       const fs::path& home) {
  const transfer::ResolvedEndpoint here{std::nullopt, text(home), nullptr, nullptr};
  const fs::path dest = as_on_disk(transfer::resolve_endpoint_path(here, to, cwd));
  const fs::path inbox = as_on_disk(home / transfer::kInboxRelative);
  const fs::path folder = helper_folder.empty() ? fs::path() : as_on_disk(helper_folder);
  if (dest.is_absolute() && (within(dest, folder) || within(dest, inbox))) return text(dest);
  std::string allowed = "its inbox (" + text(inbox) + ")";
  if (!folder.empty()) allowed = "the helper's folder (" + text(folder) + ") and " + allowed;
  return std::unexpected("'" + std::string(to) + "' is " + text(dest) + " on the helper's PC, outside " +
                         allowed + " — nothing was written; name a folder inside them, or leave out --to");
}

}  // namespace corvella::peer
