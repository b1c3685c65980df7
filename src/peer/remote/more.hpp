#pragma once
// One more helper tab for a lead tab, on a PC it is already linked with:
// the lead's PC asks over the existing link, the other PC chooses the
// helper's folder, makes the key of a new helper link and asks its window
// for the tab; both PCs start the new link.

#include "peer/peer_state.hpp"
#include "peer/project_folders.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvella::peer {

// A linked PC refuses a fifth helper link from one PC.
inline constexpr std::size_t kMoreHelpersCap = 4;

struct HelperPlaces {
  std::filesystem::path folders_file;  // peer-folders.json
  // The saved local folders (name, existing folder), in file order.
  std::function<std::vector<FolderCandidate>()> local_folders;
  // The trimmed URL of a folder's git remote "origin", "" when none.
  std::function<std::string(const std::string& folder)> git_remote;
  std::filesystem::path home;
};
HelperPlaces default_helper_places();

// The lead's side: {linkId, exists: true} for this lead's link to that
// PC, else {linkId, exists: false, cwd, pc} once the other PC took it.
boost::asio::awaitable<std::expected<boost::json::object, std::string>> peer_open_more_body(
    std::shared_ptr<PeerState> state, std::string pc, std::string lead_sid);

// The invited side's answer to a "more" request over `link_id`.
boost::asio::awaitable<boost::json::object> accept_more(std::shared_ptr<PeerState> state, std::string link_id,
                                                        boost::json::value request);

}  // namespace corvella::peer
