/*
 * Turns the shared link table into the JSON array the window draws. The table is visited once
 * inside `with`, where each link is copied into an object of its own; sorting and the final array
 * work on those copies after the callback has returned. A separate helper reads one text member
 * out of incoming JSON.
 */
#include "peer/link_list.hpp"

#include "common/unicode.hpp"
#include "peer/identity.hpp"
#include "peer/invite.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvella::peer {

namespace {

boost::json::object pane_json(const RemotePane& p) {
  return boost::json::object{
      {"sid", p.sid}, {"name", p.name}, {"state", p.state}, {"agent", p.agent}, {"cwd", p.cwd}};
}

// While the link is in the "inviting" state its stored status is hidden behind "pending", and only
// then can a waiting join request add the "ask" member, so a reader must accept entries without
// it.
boost::json::object entry_of(const std::string& id, const Link& link) {
  const LinkCfg& cfg = link.cfg;
  const bool inviting = cfg.state == "inviting";
  boost::json::array panes;
  for (const auto& p : link.panes) panes.emplace_back(pane_json(p));
  // Keys in the order the window's record lists them.
  boost::json::object e;
  e["linkId"] = id;
  e["name"] = cfg.name;
  e["role"] = cfg.role;
  e["serverName"] = cfg.serverName;
  e["status"] = inviting ? "pending" : link.status;
  e["lastSeen"] = link.lastSeen;
  e["route"] = link.route;
  e["leadName"] = cfg.leadName;
  e["leadSid"] = cfg.role == "host" ? cfg.leadSid : "";
  e["parent"] = cfg.parent;
  e["more"] = !cfg.noMore;
  e["created"] = cfg.created;
  e["panes"] = std::move(panes);
  e["mouse"] = cfg.mouse;
  e["error"] = link.error;
  e["version"] = link.version;
  if (inviting && link.joinAsk) {
    boost::json::array emoji;
    for (auto& pic : join_emoji(id, link.joinAsk->pub)) emoji.emplace_back(pic);
    e["ask"] = boost::json::object{
        {"linkId", id}, {"guestName", link.joinAsk->name}, {"emoji", std::move(emoji)}, {"os", cfg.joinOs}};
  }
  return e;
}

}  // namespace

// Each entry is paired with its lowered name, which serves only as the sort key and is dropped at
// the end. Names that differ only in case, such as "Lab" and "lab", compare equal, and the stable
// sort keeps them in table order.
boost::json::array link_list(PeerState& state) {
  std::vector<std::pair<std::string, boost::json::object>> entries;
  state.links.with([&](const auto& table) {
    for (const auto& [id, link] : table)
      entries.emplace_back(common::to_lower_full(link.cfg.name), entry_of(id, link));
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  boost::json::array out;
  for (auto& [key, e] : entries) out.emplace_back(std::move(e));
  return out;
}

std::string json_text_field(const boost::json::value& value, std::string_view key, std::size_t max) {
  const auto* obj = value.if_object();
  const auto* member = obj ? obj->if_contains(key) : nullptr;
  if (!member || !member->is_string()) return {};
  return clean_text(member->get_string(), max);
}

}  // namespace corvella::peer
