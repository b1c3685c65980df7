/*
 * Turns the paths a linked PC asks for into staged file contents and the card that describes them.
 * Every path is resolved first, then the resolved ones are staged, and the card's lines, count and
 * byte total are built from that result, so card and reply describe the same files.
 */
#include "peer/remote/served_files.hpp"

#include "common/unicode.hpp"
#include "peer/remote/landing.hpp"

#include <algorithm>
#include <system_error>

namespace corvella::peer {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// A path ending in a slash yields an empty name, so the caller strips one first: "/w/logs/" must
// arrive as "/w/logs" to give "logs".
std::string last_name(const std::string& path) {
  const std::string_view p = path;
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

std::vector<std::string> card_file_lines(const std::vector<std::string>& tops,
                                         const std::vector<std::string>& rels) {
  std::vector<std::string> lines;
  for (const auto& top : tops) {
    // A named folder is shown as one: its files follow below.
    const std::string name = last_name(top.ends_with('/') ? top.substr(0, top.size() - 1) : top);
    // Matching the name together with its slash keeps a top "logs" from being taken for a folder
    // because of "logs2/a".
    const bool folder =
        top.ends_with('/') || std::any_of(rels.begin(), rels.end(),
                                          [&](const std::string& r) { return r.starts_with(name + "/"); });
    lines.push_back(folder && !top.ends_with('/') ? top + "/" : top);
  }
  std::size_t inside = 0;
  for (const auto& rel : rels) {
    // A rel without a slash is itself a named top and already has its line.
    if (rel.find('/') == std::string::npos) continue;
    // Counting goes on past the cap for the closing line: 25 files inside folders give 20 lines
    // and "… +5 more".
    if (inside++ < kCardFilesListed) lines.push_back(rel);
  }
  if (inside > kCardFilesListed) lines.push_back("… +" + std::to_string(inside - kCardFilesListed) + " more");
  return lines;
}

std::uint64_t staged_bytes(const std::vector<coord::StagedItem>& items) {
  std::uint64_t total = 0;
  for (const auto& item : items) {
    const std::string_view b64 = item.b64;
    // Relies on padded text: "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
    const std::size_t padding = b64.ends_with("==") ? 2 : b64.ends_with('=') ? 1 : 0;
    total += b64.size() / 4 * 3 - padding;
  }
  return total;
}

asio::awaitable<std::expected<StagedFetch, std::string>> stage_fetch(coord::CoordEnv& env,
                                                                     coord::TransferSide source,
                                                                     std::vector<std::string> asked,
                                                                     std::string helper_folder,
                                                                     fs::path home) {
  // Links and ".." are resolved on this disk; a helper tab on an SSH server
  // reads another disk, whose links this PC cannot show.
  if (source.serverId)
    co_return std::unexpected(std::string("files are fetched only from a helper tab on this PC itself"));
  std::vector<std::string> real;
  for (const auto& path : asked) {
    if (common::trim_white_space(path).empty())
      co_return std::unexpected(std::string("an empty path names no file"));
    // One refused path ends the whole fetch before anything is staged.
    auto resolved = helper_source(path, source.cwd, helper_folder, home);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    real.push_back(std::move(*resolved));
  }
  auto staging = env.stage_files(std::move(source), real);
  auto staged = co_await std::move(staging);
  if (!staged) co_return std::unexpected(std::move(staged.error()));
  // The items are in memory: the folder is not needed any more.
  if (!staged->folder.empty()) {
    // With an error code the removal does not throw, so a folder that cannot be deleted does not
    // fail the fetch.
    std::error_code ignored;
    fs::remove_all(staged->folder, ignored);
  }
  std::vector<std::string> rels;
  for (const auto& item : staged->items) rels.push_back(item.rel);
  // Must be built before the items are moved out on the next line.
  CardFiles card{card_file_lines(real, rels), staged->items.size(), staged_bytes(staged->items)};
  co_return StagedFetch(std::move(staged->items), std::move(card));
}

}  // namespace corvella::peer
