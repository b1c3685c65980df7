#pragma once
// The files a linked PC's request reads or writes on this PC, as the
// person's card shows them. The card is built only from what was staged:
// a fetch resolves every asked path to the file that will be read and stages
// those, and the reply carries exactly the staged files; a send into a named
// folder lists the files of the letter that will be written. No other road
// may show the person a linked PC's paths.

#include "coord/coord_env.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvella::peer {

// The card's lists name at most this many files inside folders; a line
// "… +N more" counts the rest.
inline constexpr std::size_t kCardFilesListed = 20;

// What a card shows of a transfer: the named files and folders as they are
// read or written (a folder's ending in "/"), then the files inside the
// folders by their path below the transfer's top, how many files and bytes.
struct CardFiles {
  std::vector<std::string> names;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// `tops`: the named files and folders as shown; `rels`: every file's path
// below the transfer's top, in order, whose first part names its top.
std::vector<std::string> card_file_lines(const std::vector<std::string>& tops,
                                         const std::vector<std::string>& rels);

// The size of files from their padded base64 text.
std::uint64_t staged_bytes(const std::vector<coord::StagedItem>& items);

// Files of this PC read for a linked PC's fetch. Only `stage_fetch` makes
// one, so the card and the reply can only come from the same staged list.
class StagedFetch {
 public:
  const std::vector<coord::StagedItem>& items() const { return items_; }
  const CardFiles& card() const { return card_; }

 private:
  StagedFetch(std::vector<coord::StagedItem> items, CardFiles card)
      : items_(std::move(items)), card_(std::move(card)) {}
  friend boost::asio::awaitable<std::expected<StagedFetch, std::string>> stage_fetch(
      coord::CoordEnv& env, coord::TransferSide source, std::vector<std::string> asked,
      std::string helper_folder, std::filesystem::path home);

  std::vector<coord::StagedItem> items_;
  CardFiles card_;
};

// Resolves each asked path as this disk has it (links followed, ".."
// folded), refuses any outside the helper's folder and the inbox, then
// stages the resolved paths: the card names what is read and the reply
// carries what was staged. Errors: the refusal, "files are fetched only from
// a helper tab on this PC itself", "an empty path names no file", the
// staging's text. The staging folder is gone either way.
boost::asio::awaitable<std::expected<StagedFetch, std::string>> stage_fetch(coord::CoordEnv& env,
                                                                            coord::TransferSide source,
                                                                            std::vector<std::string> asked,
                                                                            std::string helper_folder,
                                                                            std::filesystem::path home);

}  // namespace corvella::peer
