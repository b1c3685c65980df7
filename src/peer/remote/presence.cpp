/*
 * Builds and reads the presence letters that keep the two PCs of a link aware of each other's tab.
 * On the sending side, the local tab of the link is looked up in the coordination registry and
 * summed up in a letter; on the receiving side, the letter replaces that link's remote panes in
 * the registry, renews the helper's tie and updates the link record. The two sides share the link
 * table and the pane registry, and the link's role, host or guest, decides which tab is sent and
 * which fields are believed.
 */
#include "peer/remote/presence.hpp"

#include "commands/events.hpp"
#include "common/unicode.hpp"
#include "coord/coord_state.hpp"
#include "peer/briefing.hpp"
#include "peer/identity.hpp"
#include "peer/pc_label.hpp"
#include "peer/records.hpp"
#include "peer/transport/letters.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <vector>

namespace corvella::peer {

namespace {

using namespace std::chrono_literals;

// A list that cannot be read as a whole counts as no panes at all; panes
// past the first few are not read.
std::vector<RemotePane> panes_of(const Letter& letter) {
  std::vector<RemotePane> out;
  const auto* obj = letter.if_object();
  const auto* list = obj ? obj->if_contains("panes") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const auto& item : list->get_array()) {
    // The cap is checked before the next item is read, so with ten items a malformed ninth does
    // not void the first eight.
    if (out.size() == kPanesKept) break;
    auto pane = read_remote_pane(strict::Node::of_json(item));
    if (!pane) return {};
    // The id is cut to 64 here and in handle_peer_request alike; with different limits one tab
    // could end up under two registry ids.
    out.push_back({.sid = clean_text(pane->sid, 64),
                   .name = clean_pane_name(pane->name),
                   .state = clean_text(pane->state, 16),
                   .agent = pane->agent,
                   .cwd = clean_text(pane->cwd, 1024)});
  }
  return out;
}

struct LanPlace {
  std::string addr;
  std::uint16_t port = 0;
  std::string fp;
};

// A field that is missing or of the wrong type keeps its default, so the result may be partly or
// wholly empty.
LanPlace lan_place_of(const boost::json::object& lan) {
  LanPlace p;
  if (const auto* a = lan.if_contains("addr"); a && a->is_string()) p.addr = a->get_string();
  if (const auto* f = lan.if_contains("fp"); f && f->is_string()) p.fp = f->get_string();
  if (const auto* n = lan.if_contains("port")) {
    // Boost.JSON keeps a parsed number that fits in int64 as int64, while one built from an
    // unsigned value is uint64, so both kinds are looked at.
    if (n->is_uint64()) p.port = static_cast<std::uint16_t>(n->get_uint64());
    if (n->is_int64() && n->get_int64() >= 0) p.port = static_cast<std::uint16_t>(n->get_int64());
  }
  return p;
}

// Notes a moved LAN server of the host; answers whether the record changed.
bool note_lan_place(PeerState& state, const std::string& link_id, const LanPlace& p) {
  return state.links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return false;
    LinkCfg& cfg = it->second.cfg;
    if (cfg.lanAddr == p.addr && cfg.lanPort == p.port && cfg.lanFp == p.fp) return false;
    cfg.lanAddr = p.addr;
    cfg.lanPort = p.port;
    cfg.lanFp = p.fp;
    return true;
  });
}

coord::CoordPane remote_entry(const std::string& link_id, const std::string& pc, const std::string& plain,
                              const std::string& lead, const RemotePane& p) {
  coord::CoordPane e;
  // The link id is part of the key, so equal sids on two links stay apart. The same link id in
  // serverId is what later finds all entries of this link for removal and counting.
  e.sessionId = remote_pane_id(link_id, p.sid);
  e.name = linked_pane_name(pc, p.name);
  e.peerTab = p.name;
  e.peerPc = plain;
  e.cwd = p.cwd;
  e.state = p.state;
  e.kind = "peer";
  e.lead = lead;
  e.serverId = link_id;
  e.tui = p.agent;
  e.agent = p.agent;
  e.allowed = true;
  return e;
}

}  // namespace

// Link "ab" and sid "7" give "peer:ab:7". split_entry in the requests code cuts at the first colon
// after the prefix, so a sid may hold colons but a link id must not.
std::string remote_pane_id(std::string_view link_id, std::string_view sid) {
  std::string id = "peer:";
  id += link_id;
  id += ':';
  id += sid;
  return id;
}

boost::asio::awaitable<void> apply_presence(std::shared_ptr<PeerState> state, std::string link_id,
                                            Letter letter) {
  const auto cfg = link_cfg_of(state, link_id);
  if (!cfg) co_return;
  auto panes = panes_of(letter);
  const auto* obj = letter.if_object();
  const auto* lan = obj ? obj->if_contains("lan") : nullptr;
  // Only the host's LAN server is dialled; a guest's word on it means nothing.
  if (cfg->role == "guest" && lan) {
    static const boost::json::object kNone;
    // A "lan" that is present but not an object reads as an empty place and clears the stored one;
    // a letter without "lan" leaves the record as it was.
    const auto place = lan_place_of(lan->is_object() ? lan->get_object() : kNone);
    if (note_lan_place(*state, link_id, place)) co_await save_peers(state);
  }
  const std::string pc = state->links.with([&](auto& table) { return pc_label_of(table, link_id); });
  // Filled on the host, where the remote pane is the helper of this local lead. On a guest it
  // stays empty, and the tie is made through tie_helper below.
  std::string lead;
  if (cfg->role == "host")
    if (auto pane = find_link_pane(state, link_id)) lead = pane->sessionId;
  auto& coord = state->deps.coord;
  if (coord) {
    std::vector<coord::CoordPane> entries;
    for (const auto& p : panes) entries.push_back(remote_entry(link_id, pc, cfg->name, lead, p));
    coord->panes.with([&](auto& registry) {
      // Erasing and inserting happen in one access, so no reader finds the link half replaced.
      // This also drops the entries handle_peer_request added for asking tabs, which frees their
      // places under kPanesKept.
      std::erase_if(registry, [&](const auto& kv) {
        return kv.second.kind == "peer" && kv.second.serverId == link_id;
      });
      for (auto& e : entries) registry.insert_or_assign(e.sessionId, std::move(e));
    });
    // The host sends its lead tab alone, so the first pane is the lead. The old tie goes first, as
    // the lead may have a new id; an empty list leaves the existing tie alone.
    if (cfg->role == "guest" && !panes.empty()) {
      const std::string helper = state->links.with([&](auto& table) {
        auto it = table.find(link_id);
        return it == table.end() ? std::string() : it->second.helperSid;
      });
      if (!helper.empty()) {
        coord->untie_link(link_id);
        coord->tie_helper(helper, remote_pane_id(link_id, panes.front().sid));
      }
    }
  }
  std::string ver;
  if (const auto* v = obj ? obj->if_contains("ver") : nullptr; v && v->is_string())
    ver = clean_text(v->get_string(), 32);
  std::uint64_t run = 0;
  if (const auto* r = obj ? obj->if_contains("run") : nullptr; r && r->is_uint64()) run = r->get_uint64();
  if (const auto* r = obj ? obj->if_contains("run") : nullptr; r && r->is_int64() && r->get_int64() > 0)
    run = static_cast<std::uint64_t>(r->get_int64());
  // Set inside the table access but acted on after it, together with the change event.
  bool restarted = false;
  const bool changed = state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return false;
    Link& link = it->second;
    // The other PC's program started again: nothing it was doing for this
    // PC lives on, however soon the link came back.
    restarted = run != 0 && link.otherRun != 0 && run != link.otherRun;
    // Zero means the letter named no run and must not overwrite a known one: after runs 100, none,
    // 200 the last letter still counts as a restart. A first known run never does.
    if (run != 0) link.otherRun = run;
    // lastSeen is left out of the comparison, so a letter that merely repeats the same panes and
    // version raises no event. The panes are moved into the link here, so everything that reads
    // them must come earlier.
    const std::string before = write_remote_pane(link.panes) + link.version;
    link.panes = std::move(panes);
    link.version = std::move(ver);
    link.lastSeen = now_ms();
    return before != write_remote_pane(link.panes) + link.version;
  });
  if (restarted) end_link_waits(state, link_id);
  if (changed) emit_peer_changed(*state);
}

std::optional<coord::CoordPane> find_link_pane(const std::shared_ptr<PeerState>& state,
                                               const std::string& link_id) {
  const auto cfg = link_cfg_of(state, link_id);
  auto& coord = state->deps.coord;
  if (!cfg || !coord) return std::nullopt;
  // The stored session id wins over the name, so a renamed lead tab is still found.
  if (auto pane = coord->find_pane(cfg->leadSid); pane && pane->kind != "peer") return pane;
  if (cfg->leadBound) return std::nullopt;
  const std::string wanted = common::to_lower_full(cfg->leadName);
  auto matches = coord->panes.with([&](const auto& registry) {
    std::vector<coord::CoordPane> found;
    for (const auto& [sid, pane] : registry)
      if (pane.kind != "peer" && common::to_lower_full(pane.name) == wanted) found.push_back(pane);
    return found;
  });
  // Two local tabs with the lead's name, compared without regard to case, give no lead rather than
  // a guess.
  if (matches.size() != 1) return std::nullopt;
  state->links.with([&](auto& table) {
    // The link is looked up again because it may have been removed since its settings were read.
    // The new id is set in the table without saving the peers here.
    if (auto it = table.find(link_id); it != table.end()) it->second.cfg.leadSid = matches.front().sessionId;
  });
  return matches.front();
}

bool presence_due(const std::shared_ptr<PeerState>& state, const std::string& link_id) {
  const auto now = std::chrono::steady_clock::now();
  return state->links.with([&](auto& table) {
    auto it = table.find(link_id);
    if (it == table.end()) return false;
    Link& link = it->second;
    const bool heard = link.lastLetterAt && now - *link.lastLetterAt < 60s;
    const bool due = heard || !link.presenceResentAt || now - *link.presenceResentAt > 300s;
    // A true answer also stamps the time, so asking has an effect and the caller should send after
    // it. If the last stamp is at 59 s and the other PC then stays silent, the next true comes
    // after 359 s.
    if (due) link.presenceResentAt = now;
    return due;
  });
}

boost::asio::awaitable<void> send_presence(std::shared_ptr<PeerState> state, std::string link_id) {
  auto cfg = link_cfg_of(state, link_id);
  if (!cfg) co_return;
  std::vector<RemotePane> panes;
  if (cfg->role == "host") {
    if (auto lead = find_link_pane(state, link_id)) panes.push_back(pane_summary(*lead));
  } else if (state->deps.coord) {
    const std::string helper = state->links.with([&](auto& table) {
      auto it = table.find(link_id);
      return it == table.end() ? std::string() : it->second.helperSid;
    });
    auto pane = helper.empty() ? std::nullopt : state->deps.coord->find_pane(helper);
    if (pane && pane->kind != "peer") {
      RemotePane summary = pane_summary(*pane);
      // The link's own name for the helper replaces the tab's local name, as peer_request does for
      // the sender's name.
      if (!cfg->helperName.empty()) summary.name = cfg->helperName;
      panes.push_back(std::move(summary));
    }
  }
  if (cfg->role == "guest" && cfg->state == "linked" && panes.empty()) {
    const auto now = std::chrono::steady_clock::now();
    const bool ask = state->links.with([&](auto& table) {
      auto it = table.find(link_id);
      if (it == table.end()) return false;
      auto& asked = it->second.helperPromptedAt;
      if (asked && now - *asked <= 120s) return false;
      // Checked and stamped in one access, so two sends at once cannot both ask. With sends at 0,
      // 60 and 121 s, the window is asked at 0 and 121.
      asked = now;
      return true;
    });
    if (ask && state->deps.events)
      state->deps.events->emit("peer-open-helper",
                               boost::json::value(boost::json::object{
                                   {"linkId", link_id},
                                   {"hostName", cfg->name},
                                   {"leadName", cfg->leadName},
                                   {"name", cfg->helperName.empty() ? "도우미" : cfg->helperName},
                                   {"named", cfg->helperNamed},
                                   {"briefing", mouse_note(*cfg)}}));
  }
  // Sent even with no panes: the empty list makes the other PC drop this link's entries. "run"
  // carries this program's start, by which the other side notices a restart.
  boost::json::object letter{{"k", "presence"},
                             {"pc", cfg->myName},
                             {"panes", boost::json::parse(write_remote_pane(panes))},
                             {"lead", cfg->leadName},
                             {"ver", state->deps.version},
                             {"run", state->startedAt}};
  if (cfg->role == "host") {
    if (auto info = state->lanInfo.copy()) {
      if (auto addr = lan_address())
        letter["lan"] = boost::json::object{{"addr", *addr}, {"port", info->port}, {"fp", info->fp}};
    }
  }
  (void)send_letter(state, link_id, std::move(letter));
}

}  // namespace corvella::peer
