/*
 * Works out path text for either side of a transfer, and the names used at the destination. A
 * typed path is first anchored at the side's home or working folder; longer paths are then built
 * on it segment by segment, with std::filesystem on this PC and by joining with "/" on a server.
 * The side's home has to be filled in beforehand, since relative paths and the inbox fall back on
 * it or start from it.
 */
#include "transfer/paths.hpp"

#include "common/unicode.hpp"
#include "ssh/sftp_local.hpp"

#include <filesystem>

namespace corvella::transfer {

namespace {

// Adds a slash only where base lacks one: "/" and "etc" give "/etc", "/srv" and "a" give "/srv/a".
std::string join_remote(std::string_view base, std::string_view name) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A home of "/" becomes empty, so that "~/x" resolves to "/x" and not "//x".
std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string resolve_remote(const ResolvedEndpoint& side, std::string_view path, std::string_view cwd) {
  const std::string home = strip_trailing_slashes(side.home);
  // A working folder counts only when it is absolute: "a.txt" becomes "/srv/a.txt" with cwd
  // "/srv", but lands under home when cwd is empty or "srv".
  const std::string base = !cwd.empty() && cwd.front() == '/' ? std::string(cwd) : home;
  // Only "~" and "~/" mean home. A name like "~bob" matches neither test and is joined to base as
  // an ordinary name.
  if (path == "~") return home;
  if (path.starts_with("~/")) return home + "/" + std::string(path.substr(2));
  if (path.starts_with('/')) return std::string(path);
  if (path.empty() || path == ".") return base;
  if (path.starts_with("./")) path.remove_prefix(2);
  return join_remote(base, path);
}

std::string resolve_local(const ResolvedEndpoint& side, std::string_view path, std::string_view cwd) {
  namespace fs = std::filesystem;
  const fs::path home(side.home);
  const auto text = [](const fs::path& p) { return common::decode_utf8_lossy(p.string()); };
  if (path == "~") return text(home);
  if (path.starts_with("~/")) return text(home / fs::path(path.substr(2)));
  if (path.starts_with('/')) return std::string(path);
  const fs::path base = !cwd.empty() && cwd.front() == '/' ? fs::path(cwd) : home;
  if (path.empty() || path == ".") return text(base);
  // The path operator adds a separator only where one is missing, so home needs no stripping here.
  return text(base / fs::path(path));
}

}  // namespace

// On this PC an absolute name would replace base altogether, so name must not start with a slash.
// join_endpoint_path keeps to this by splitting at each one.
std::string push_endpoint_segment(const ResolvedEndpoint& side, std::string_view base, std::string_view name) {
  if (!side.is_local()) return join_remote(base, name);
  return common::decode_utf8_lossy((std::filesystem::path(base) / std::filesystem::path(name)).string());
}

// Empty pieces are skipped, so "a//b/" under "/d" gives "/d/a/b".
std::string join_endpoint_path(const ResolvedEndpoint& side, std::string_view base, std::string_view relative) {
  std::string out(base);
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (!piece.empty()) out = push_endpoint_segment(side, out, piece);
  }
  return out;
}

std::string resolve_endpoint_path(const ResolvedEndpoint& side, std::string_view path, std::string_view cwd) {
  return side.is_local() ? resolve_local(side, path, cwd) : resolve_remote(side, path, cwd);
}

// Makes a single folder name out of a display name: " ..web 1/a " becomes "web_1_a".
std::string safe_sender_name(std::string_view sender) {
  const std::string_view trimmed = common::trim_white_space(sender);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < trimmed.size() && taken < kSenderNameMax; ++taken) {
    // Reading moves pos on by a whole character while taken counts characters, so the limit never
    // cuts a multi-byte one in half.
    const char32_t c = common::next_code_point(trimmed, pos);
    if (common::is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'_')
      common::append_utf8(out, c);
    else
      out += '_';
  }
  // Leading dots go, so the result cannot be "." or ".." or a hidden folder.
  const auto first = out.find_first_not_of('.');
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.find_first_not_of('_') == std::string::npos) return "pane";
  return out;
}

// The sender adds exactly one level, because its slashes have become underscores.
std::string inbox_dir(const ResolvedEndpoint& side, std::string_view sender) {
  const std::string inbox = join_endpoint_path(side, side.home, kInboxRelative);
  return join_endpoint_path(side, inbox, safe_sender_name(sender));
}

std::optional<std::string> endpoint_base_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ssh::is_ordinary_name(last)) return std::nullopt;
  return std::string(last);
}

// The number goes before the last extension: "report.tar.gz" with 2 gives "report.tar (2).gz".
// Folders, ".bashrc" and "notes." have no extension to keep, so it goes at the end.
std::string numbered_name(std::string_view name, std::uint32_t n, bool is_folder) {
  const std::string number = " (" + std::to_string(n) + ")";
  const auto dot = name.rfind('.');
  if (is_folder || dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

// Appends without clearing out, so the files of several items can be gathered in one list. An
// empty folder adds nothing.
void item_transferred_files(const ResolvedEndpoint& side, const CollectedItem& item, std::string_view destination,
                            std::vector<TransferredFile>& out) {
  if (!item.entries) {
    out.push_back({std::string(destination), item.size});
    return;
  }
  for (const auto& e : *item.entries)
    if (e.is_file) out.push_back({join_endpoint_path(side, destination, e.rel), e.size});
}

}  // namespace corvella::transfer
